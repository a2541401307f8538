// Thumbnails that only remember what was asked of them; sources can be made to refuse.
#pragma once

#include <map>
#include <mutex>
#include <set>

#include "platform/windowing/thumbnails.h"

namespace plivek::test {

class FakeThumbnails : public platform::Thumbnails {
 public:
  struct Live {
    platform::WindowId destination = 0;
    platform::WindowId source = 0;
    platform::Rect box;
  };

  std::set<platform::WindowId> refusing;
  std::map<platform::WindowId, platform::ThumbnailSize> sizes;  // unknown sources give 0 x 0
  // Holds a thumbnail from its registration until it is unregistered, so what is left at the end
  // of a test was not released.
  std::map<platform::ThumbnailId, Live> live;
  int unregistered = 0;

  platform::ThumbnailId register_thumbnail(platform::WindowId destination, platform::WindowId source) override {
    std::lock_guard guard(_lock);
    if (refusing.contains(source)) {
      return 0;
    }
    // Counting up before use makes the first id 1 and keeps 0 for a refusal. Ids are not reused:
    // after 1 is unregistered, the next is 2.
    live[++_next] = {destination, source, {}};
    return _next;
  }
  platform::ThumbnailSize source_size(platform::ThumbnailId thumbnail) override {
    std::lock_guard guard(_lock);
    auto it = live.find(thumbnail);
    // The size is looked up by source on each call, so a test can change it after registration. An
    // unknown id gives an empty size.
    return it != live.end() && sizes.contains(it->second.source) ? sizes[it->second.source] : platform::ThumbnailSize{};
  }
  bool update_thumbnail(platform::ThumbnailId thumbnail, const platform::Rect& box, int) override {
    std::lock_guard guard(_lock);
    auto it = live.find(thumbnail);
    if (it == live.end()) {
      return false;
    }
    // Only the latest box is kept; the last argument is ignored.
    it->second.box = box;
    return true;
  }
  void unregister_thumbnail(platform::ThumbnailId thumbnail) override {
    std::lock_guard guard(_lock);
    // Counts only ids that were live, so unregistering one twice adds 1.
    if (live.erase(thumbnail)) {
      ++unregistered;
    }
  }

 private:
  std::mutex _lock;
  platform::ThumbnailId _next = 0;
};

}  // namespace plivek::test
