// A later start of the launcher, as far as the single-instance guard goes, for the guard's tests.
//   instance_probe start <instance id> [args...]   acquires the guard handing over the args: exit 0 when a
//                                                  running instance took them, 10 when this one became primary
//   instance_probe abandon <instance id>           acquires the guard and ends without closing it, as a
//                                                  crash would: exit 11 when it was primary, 1 otherwise
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    return 2;
  }
  std::string mode = argv[1];
  plivek::SingleInstance guard(argv[2]);
  if (mode == "start") {
    std::vector<std::string> args(argv + 3, argv + argc);
    return guard.acquire(args) ? 10 : 0;
  }
  if (mode == "abandon") {
    bool primary = guard.acquire() && guard.has_listener();
    std::_Exit(primary ? 11 : 1);
  }
  return 2;
}
