// The loop behind sha256_file_hex, shared by the OS implementations, which only open and read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace plivek::platform {

// Fills at most `capacity` bytes at `into` with the next bytes of the file; 0 at its end. Throws
// std::runtime_error naming the file and the OS's reason when it cannot read.
using ReadBlock = std::function<std::size_t(unsigned char* into, std::size_t capacity)>;

// Lower-case hex of the SHA-256 of what `read` gives, in 1 MiB blocks. A file of `size` bytes at
// least a few blocks long is read a few blocks ahead on a thread of its own: a read copies each
// byte, which then costs no time the hash waits for. A read's failure is thrown here once the
// blocks before it are hashed.
std::string sha256_blocks_hex(const ReadBlock& read, std::uint64_t size);

}  // namespace plivek::platform
