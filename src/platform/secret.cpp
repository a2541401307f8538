/*
 * Tells protected values from plain ones by prefix alone, decoding nothing.
 */
#include "platform/secret.h"

namespace plivek::platform {

bool is_protected_secret(std::string_view stored) { return stored.starts_with(PROTECTED_SECRET_PREFIX); }

}  // namespace plivek::platform
