#include "platform/unix_mode.h"

namespace plivek::platform {

void set_unix_mode(const std::filesystem::path&, std::uint32_t) {}

}  // namespace plivek::platform
