// Sanitizer builds only. This object is the program's first, so the linker takes the standard
// library's shared-pointer release code from it, built without UBSan's vptr check. The web-view's
// script engine releases its own shared pointers through that one copy; an instrumented copy
// cannot know the engine's classes and stops the program on the first such release (see the
// host's block in src/CMakeLists.txt).
#include <memory>

namespace plivek::gui {

void release_for_the_linker(std::shared_ptr<int>& held);

// Never called: it only makes this object define the release templates.
void release_for_the_linker(std::shared_ptr<int>& held) { held.reset(); }

}  // namespace plivek::gui
