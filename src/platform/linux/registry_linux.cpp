#include <string>

#include "platform/registry.h"

namespace plivek::platform {
namespace {

// Linux programs leave no Uninstall entries and start at login through XDG files, so there is nothing
// to read; a write is a caller's mistake and says so rather than pretending to succeed.
class EmptyRegistry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open_for_reading(Hive, const std::string&) const override { return nullptr; }

  std::unique_ptr<RegistryKey> open_for_writing(Hive hive, const std::string& path) override {
    throw RegistryError("Cannot open the registry key " + std::string(hive_name(hive)) + "\\" + path +
                        " for writing: this system has no registry.");
  }
};

}  // namespace

std::unique_ptr<Registry> make_system_registry() { return std::make_unique<EmptyRegistry>(); }

}  // namespace plivek::platform
