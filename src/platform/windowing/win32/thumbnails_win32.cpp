// DWM thumbnails: the compositor draws the source window into the destination's client area; no
// pixels pass through the launcher. Wine answers E_NOTIMPL to the registration, which counts as a
// failed thumbnail like any other refusal.
#include <dwmapi.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/windowing/thumbnails.h"

namespace plivek::platform {

namespace {

HWND to_hwnd(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::intptr_t>(id)); }
HTHUMBNAIL to_thumb(ThumbnailId id) { return reinterpret_cast<HTHUMBNAIL>(static_cast<std::intptr_t>(id)); }

class DwmThumbnails : public Thumbnails {
 public:
  ThumbnailId register_thumbnail(WindowId destination, WindowId source) override {
    if (source == 0 || destination == 0) {
      std::printf("[DWM Error] Register failed: no window handle\n");
      std::fflush(stdout);
      return 0;
    }
    HTHUMBNAIL thumb = nullptr;
    HRESULT result = DwmRegisterThumbnail(to_hwnd(destination), to_hwnd(source), &thumb);
    if (result != S_OK || thumb == nullptr) {
      std::printf("[DWM Error] Register failed with HRESULT: 0x%08lx\n", static_cast<unsigned long>(result));
      std::fflush(stdout);
      return 0;
    }
    return static_cast<ThumbnailId>(reinterpret_cast<std::intptr_t>(thumb));
  }

  ThumbnailSize source_size(ThumbnailId thumbnail) override {
    SIZE size{0, 0};
    if (thumbnail == 0 || DwmQueryThumbnailSourceSize(to_thumb(thumbnail), &size) != S_OK) {
      return {};
    }
    return {static_cast<int>(size.cx), static_cast<int>(size.cy)};
  }

  bool update_thumbnail(ThumbnailId thumbnail, const Rect& box, int opacity) override {
    if (thumbnail == 0) {
      return false;
    }
    DWM_THUMBNAIL_PROPERTIES props{};
    props.dwFlags = DWM_TNP_RECTDESTINATION | DWM_TNP_OPACITY | DWM_TNP_VISIBLE | DWM_TNP_SOURCECLIENTAREAONLY;
    props.rcDestination = RECT{box.left, box.top, box.right, box.bottom};
    props.opacity = static_cast<BYTE>(opacity < 0 ? 0 : opacity > 255 ? 255 : opacity);
    props.fVisible = TRUE;
    // The whole window, frame included, as the taskbar's previews show it.
    props.fSourceClientAreaOnly = FALSE;
    return DwmUpdateThumbnailProperties(to_thumb(thumbnail), &props) == S_OK;
  }

  void unregister_thumbnail(ThumbnailId thumbnail) override {
    if (thumbnail != 0) {
      DwmUnregisterThumbnail(to_thumb(thumbnail));
    }
  }
};

}  // namespace

std::unique_ptr<Thumbnails> make_thumbnails() { return std::make_unique<DwmThumbnails>(); }

}  // namespace plivek::platform
