// The page API objects: the operations each page may call by name, bound to the Backend and the
// window key. Only the listed operations (and get_state) are in the map, so a page can reach
// nothing else. Arguments come from the page as they are: a missing or mistyped argument, a tool
// name that is not a bare file name or a text beyond its limit ends that call in an error that
// names the argument; nothing reaches the engine or the file system.
#pragma once

#include <cstddef>

#include "host/webview_host.h"

namespace plivek {

class Backend;

// The longest text a page may pass where no shorter limit applies, and the longest tool name.
inline constexpr std::size_t PAGE_TEXT_MAX = 64 * 1024;
inline constexpr std::size_t TOOL_NAME_MAX = 255;
inline constexpr double SCHEDULE_HIDE_ON_EMPTY_HOVER = 0.15;
inline constexpr double SCHEDULE_HIDE_ON_HOVER_END = 0.3;
inline constexpr double SCHEDULE_HIDE_ON_LEAVE = 0.25;

host::PageApi main_api(Backend& backend);
host::PageApi dock_api(Backend& backend);
host::PageApi preview_api(Backend& backend);

}  // namespace plivek
