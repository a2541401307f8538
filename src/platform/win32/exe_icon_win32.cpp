#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/exe_icon.h"
#include "platform/win32/scoped.h"

namespace plivek::platform {

namespace {

using win32::ComPtr;
using win32::GdiObject;
using win32::ScopedCom;
using win32::ScreenDc;
using win32::UniqueIcon;

// PNG bytes of 32-bit BGRA rows, top row first; WIC stores them as 8-bit RGBA.
std::optional<std::string> encode_png(UINT width, UINT height, std::vector<BYTE>& pixels) {
  // Callers may come from any thread, some with COM already set up in another mode, which serves WIC too.
  ScopedCom com(COINIT_MULTITHREADED);
  if (!com.usable()) {
    return std::nullopt;
  }
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.out())))) {
    return std::nullopt;
  }
  ComPtr<IStream> stream;
  if (FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, stream.out()))) {
    return std::nullopt;
  }
  ComPtr<IWICBitmapEncoder> encoder;
  if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out())) ||
      FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache))) {
    return std::nullopt;
  }
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> options;
  if (FAILED(encoder->CreateNewFrame(frame.out(), options.out())) || FAILED(frame->Initialize(options.get())) ||
      FAILED(frame->SetSize(width, height))) {
    return std::nullopt;
  }
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  // The encoder may answer with the nearest format it supports; writing our rows as another
  // format would scramble them.
  if (FAILED(frame->SetPixelFormat(&format)) || !IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) {
    return std::nullopt;
  }
  UINT stride = width * 4;
  if (FAILED(frame->WritePixels(height, stride, static_cast<UINT>(pixels.size()), pixels.data())) ||
      FAILED(frame->Commit()) || FAILED(encoder->Commit())) {
    return std::nullopt;
  }
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) {
    return std::nullopt;
  }
  LARGE_INTEGER start{};
  if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) {
    return std::nullopt;
  }
  std::string png(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
  ULONG read = 0;
  if (FAILED(stream->Read(png.data(), static_cast<ULONG>(png.size()), &read)) || read != png.size()) {
    return std::nullopt;
  }
  return png;
}

std::optional<std::string> extract(const std::filesystem::path& exe, int size) {
  HICON raw_icon = nullptr;
  UINT count = ::PrivateExtractIconsW(exe.wstring().c_str(), 0, size, size, &raw_icon, nullptr, 1, 0);
  UniqueIcon icon(raw_icon);
  if (count != 1 || !icon) {
    return std::nullopt;
  }
  // Declared in this order so that clean-up runs bitmaps, screen context, icon.
  ScreenDc screen;
  // GetIconInfo hands out copies of both bitmaps, which the caller must delete.
  GdiObject<HBITMAP> color;
  GdiObject<HBITMAP> mask;

  ICONINFO info{};
  if (!::GetIconInfo(icon.get(), &info)) {
    return std::nullopt;
  }
  color.reset(info.hbmColor);
  mask.reset(info.hbmMask);
  if (color.get() == nullptr || screen.get() == nullptr) {
    return std::nullopt;  // a monochrome icon has only the mask
  }

  BITMAP bitmap{};
  if (::GetObjectW(color.get(), sizeof(bitmap), &bitmap) == 0 || bitmap.bmWidth <= 0 || bitmap.bmHeight <= 0) {
    return std::nullopt;
  }
  LONG width = bitmap.bmWidth;
  LONG height = bitmap.bmHeight;

  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header.bmiHeader.biWidth = width;
  header.bmiHeader.biHeight = -height;  // rows top-down
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  std::vector<BYTE> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  if (::GetDIBits(screen.get(), color.get(), 0, static_cast<UINT>(height), pixels.data(), &header, DIB_RGB_COLORS) ==
      0) {
    return std::nullopt;
  }

  BYTE max_alpha = 0;
  for (size_t i = 3; i < pixels.size(); i += 4) {
    max_alpha = std::max(max_alpha, pixels[i]);
  }
  if (max_alpha == 0) {
    // Drawn without an alpha channel: every pixel is meant to show. The mask is not applied.
    for (size_t i = 3; i < pixels.size(); i += 4) {
      pixels[i] = 255;
    }
  }
  return encode_png(static_cast<UINT>(width), static_cast<UINT>(height), pixels);
}

}  // namespace

std::optional<std::string> exe_icon_png(const std::filesystem::path& exe, int size) {
  if (size <= 0) {
    return std::nullopt;
  }
  try {
    return extract(exe, size);
  } catch (...) {
    // Only allocation can throw here; a caller falls back to its next icon source either way.
    return std::nullopt;
  }
}

}  // namespace plivek::platform
