/*
 * Generates repeating a-to-z filler of a given size; byte 26 is 'a' again.
 */
#include "support/servers.h"

namespace plivek::test {

std::string pattern_bytes(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    out[i] = static_cast<char>('a' + i % 26);
  }
  return out;
}

}  // namespace plivek::test
