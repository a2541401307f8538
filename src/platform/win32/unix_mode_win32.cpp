/*
 * Setting a mode does nothing here, while the reported mask allows all twelve permission bits.
 */
#include "platform/unix_mode.h"

namespace plivek::platform {

void set_unix_mode(const std::filesystem::path&, std::uint32_t) {}

std::uint32_t umask_allowed_bits() { return 07777; }

}  // namespace plivek::platform
