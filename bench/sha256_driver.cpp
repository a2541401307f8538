// bench_sha256 FILE: the launcher's SHA-256 of a file, printed as openssl prints it.
#include <cstdio>
#include <exception>

#include "base/text.h"
#include "platform/crypto.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_sha256 FILE\n");
    return 2;
  }
  try {
    std::string hex = plivek::platform::sha256_file_hex(plivek::utf8_path(argv[1]));
    std::printf("SHA2-256(%s)= %s\n", argv[1], hex.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_sha256: %s\n", e.what());
    return 1;
  }
}
