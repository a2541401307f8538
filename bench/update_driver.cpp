// bench_update INSTALL SERVER NAME: what the launcher does when the user installs or updates a
// portable tool: one catalogue fetch, then the install task (download, verify, extract, keep the
// user's files, swap) to the catalogue's latest version. Exit 0 only when the local index then
// records that version.
#include <cstdio>
#include <exception>

#include "base/text.h"
#include "driver_support.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_update INSTALL SERVER NAME\n");
    return 2;
  }
  try {
    plivek::bench::Engine engine(std::filesystem::absolute(plivek::utf8_path(argv[1])), argv[2]);
    auto& manager = *engine.engine;
    std::string name = argv[3];
    if (!manager.fetch_server_index().get().get<bool>()) {
      std::fprintf(stderr, "bench_update: the catalogue could not be fetched: %s\n",
                   manager.last_check_error().value_or("no reason given").c_str());
      return 1;
    }
    auto task = manager.install_app(name);
    if (!task || !task->get().get<bool>()) {
      std::fprintf(stderr, "bench_update: the install of %s failed\n", name.c_str());
      return 1;
    }
    auto listed = manager.server_apps()->at(name);
    std::string wanted = plivek::field_text(listed, "latest_version");
    if (manager.get_local_version(name) != wanted) {
      std::fprintf(stderr, "bench_update: %s is at version \"%s\", not \"%s\"\n", name.c_str(),
                   manager.get_local_version(name).c_str(), wanted.c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_update: %s\n", e.what());
    return 1;
  }
}
