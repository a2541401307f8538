/*
 * Maps a hive to its root key name; an out-of-range value gets the current user's.
 */
#include "platform/registry.h"

namespace plivek::platform {

std::string_view hive_name(Hive hive) {
  switch (hive) {
    case Hive::local_machine:
      return "HKEY_LOCAL_MACHINE";
    case Hive::current_user:
      return "HKEY_CURRENT_USER";
  }
  return "HKEY_CURRENT_USER";
}

}  // namespace plivek::platform
