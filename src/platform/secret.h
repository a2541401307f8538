// Protection of a secret (the administrator password) at rest, bound to the current OS user.
// Windows: the user's data protection (DPAPI). Linux: AES-256-GCM under a random per-user key kept in
// ~/.plivek_launcher/keys/secret.key (mode 0600 in a folder of mode 0700), created on first use.
// The stored form is text that a settings file can hold as is: a fixed prefix and Base64, with no
// '%', no blanks and no line breaks. Callable from any thread. Nothing here logs or keeps a value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plivek::platform {

// Marks a stored value as protected; a value without it is a plain secret as a user typed it.
inline constexpr std::string_view PROTECTED_SECRET_PREFIX = "protected:v1:";

// The stored text form of the secret. Throws std::runtime_error with a clear reason when the OS
// cannot protect it (on Linux: the key file cannot be created, or exists but is unsafe or damaged).
std::string protect_secret(std::string_view plain);

// Whether the stored value carries the protected form's prefix.
bool is_protected_secret(std::string_view stored);

// The plain secret. A value without the prefix is a plain secret and comes back unchanged; a
// protected value that cannot be unprotected (another user's key or blob, a damaged value, a missing
// or unsafe key file) gives nothing. Never throws for bad input.
std::optional<std::string> unprotect_secret(std::string_view stored);

}  // namespace plivek::platform
