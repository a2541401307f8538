/*
 * Keeps one tree of keys per hive in memory and hands out key objects that work directly on its
 * nodes. The registry and its open keys share one state with the trees, a mutex and the count of
 * opened keys, so a key stays usable after the registry is gone. Paths are walked part by part
 * from the hive's root, and nodes are not removed once created. Denial is checked when a key is
 * opened, not when an open key is used.
 */
#include "fakes/fake_registry.h"

#include <mutex>
#include <utility>
#include <vector>

#include "base/text.h"

namespace plivek::test {

using platform::Hive;
using platform::RegistryError;
using platform::RegistryKey;
using platform::RegistryValue;
using platform::RegistryValueType;

namespace {

// Children sit behind unique_ptr so that a node keeps its address when its parent's list grows;
// open keys hold plain pointers to nodes and rely on this.
struct Node {
  explicit Node(std::string key_name) : name(std::move(key_name)) {}

  std::string name;
  bool denied = false;
  std::vector<std::unique_ptr<Node>> children;
  std::vector<std::pair<std::string, RegistryValue>> values;

  Node* child(std::string_view wanted) const {
    for (const auto& node : children) {
      if (iequals(node->name, wanted)) {
        return node.get();
      }
    }
    return nullptr;
  }
};

std::vector<std::string> parts_of(const std::string& path) {
  std::vector<std::string> parts;
  for (auto& part : split(path, '\\')) {
    if (!part.empty()) {
      parts.push_back(std::move(part));
    }
  }
  return parts;
}

}  // namespace

struct FakeRegistry::State {
  std::mutex lock;
  Node local_machine{"HKEY_LOCAL_MACHINE"};
  Node current_user{"HKEY_CURRENT_USER"};
  int opened = 0;

  // Any hive other than local_machine lands in the current_user tree.
  Node& root(Hive hive) { return hive == Hive::local_machine ? local_machine : current_user; }

  // Callers hold the lock.
  Node* find(Hive hive, const std::string& path) {
    // Denied keys on the way do not stop the walk. The open methods look only at the flag of the
    // node reached, so a subkey below a denied key still opens by its full path.
    Node* node = &root(hive);
    for (const auto& part : parts_of(path)) {
      node = node->child(part);
      if (node == nullptr) {
        return nullptr;
      }
    }
    return node;
  }

  // Walks like find but adds what is missing. An existing key keeps the spelling it was created
  // with: asking for "software" after "Software" gives the same node, still named "Software".
  // Callers hold the lock here too.
  Node& create(Hive hive, const std::string& path) {
    Node* node = &root(hive);
    for (const auto& part : parts_of(path)) {
      Node* next = node->child(part);
      if (next == nullptr) {
        node->children.push_back(std::make_unique<Node>(part));
        next = node->children.back().get();
      }
      node = next;
    }
    return *node;
  }
};

namespace {

// Replacing a value keeps its place and the spelling of its first name; only the data changes. The
// caller holds the lock.
void put_value(Node& node, const std::string& name, RegistryValue value) {
  for (auto& [existing, stored] : node.values) {
    if (iequals(existing, name)) {
      stored = std::move(value);
      return;
    }
  }
  node.values.emplace_back(name, std::move(value));
}

class FakeKey final : public RegistryKey {
 public:
  FakeKey(std::shared_ptr<FakeRegistry::State> state, Node* node, std::string where, bool writable)
      : _state(std::move(state)), _node(node), _where(std::move(where)), _writable(writable) {}

  // Indexes follow creation order, so a reader counts up from 0 until it gets nothing. Denied
  // subkeys are listed as well.
  std::optional<std::string> subkey_name(std::uint32_t index) const override {
    std::lock_guard guard(_state->lock);
    if (index >= _node->children.size()) {
      return std::nullopt;
    }
    return _node->children[index]->name;
  }

  // A denied subkey looks the same as a missing one: both give null and are not counted as opened.
  // The new key is read-only even when this one was opened for writing.
  std::unique_ptr<RegistryKey> open_subkey(const std::string& name) const override {
    std::lock_guard guard(_state->lock);
    Node* child = _node->child(name);
    if (child == nullptr || child->denied) {
      return nullptr;
    }
    ++_state->opened;
    return std::make_unique<FakeKey>(_state, child, _where + "\\" + name, false);
  }

  std::optional<RegistryValue> query_value(const std::string& name) const override {
    std::lock_guard guard(_state->lock);
    for (const auto& [existing, stored] : _node->values) {
      if (iequals(existing, name)) {
        return stored;
      }
    }
    return std::nullopt;
  }

  void set_string(const std::string& name, const std::string& value) override {
    // Needs no lock, since the flag does not change after construction. Checking first means a
    // refused write leaves the node untouched.
    check_writable(name);
    std::lock_guard guard(_state->lock);
    put_value(*_node, name, reg_sz(value));
  }

  bool delete_value(const std::string& name) override {
    check_writable(name);
    std::lock_guard guard(_state->lock);
    for (auto it = _node->values.begin(); it != _node->values.end(); ++it) {
      if (iequals(it->first, name)) {
        _node->values.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  // Windows refuses writes through a key opened for reading; so does the fake, to catch code that tries.
  void check_writable(const std::string& name) const {
    if (!_writable) {
      throw RegistryError("Cannot change the registry value " + name + " in " + _where + ": Access is denied.");
    }
  }

  // Owns the trees together with the registry, which keeps _node valid for as long as this key
  // lives.
  std::shared_ptr<FakeRegistry::State> _state;
  Node* _node;
  std::string _where;
  bool _writable;
};

std::string where(Hive hive, const std::string& path) { return std::string(platform::hive_name(hive)) + "\\" + path; }

}  // namespace

FakeRegistry::FakeRegistry() : _state(std::make_shared<State>()) {}
FakeRegistry::~FakeRegistry() = default;

void FakeRegistry::add_key(Hive hive, const std::string& path) {
  std::lock_guard guard(_state->lock);
  _state->create(hive, path);
}

void FakeRegistry::set_value(Hive hive, const std::string& path, const std::string& name, RegistryValue value) {
  std::lock_guard guard(_state->lock);
  put_value(_state->create(hive, path), name, std::move(value));
}

void FakeRegistry::set_string(Hive hive, const std::string& path, const std::string& name, const std::string& text) {
  // The lock is left to set_value; taking it here as well would deadlock.
  set_value(hive, path, name, reg_sz(text));
}

void FakeRegistry::deny(Hive hive, const std::string& path) {
  std::lock_guard guard(_state->lock);
  // Creates the key when it is missing, so that it shows up among its parent's subkeys. Keys
  // opened earlier go on working.
  _state->create(hive, path).denied = true;
}

// Ignores denial, so a test can look into a key that the code under test may not open.
std::optional<RegistryValue> FakeRegistry::value(Hive hive, const std::string& path, const std::string& name) const {
  std::lock_guard guard(_state->lock);
  const Node* node = _state->find(hive, path);
  if (node == nullptr) {
    return std::nullopt;
  }
  for (const auto& [existing, stored] : node->values) {
    if (iequals(existing, name)) {
      return stored;
    }
  }
  return std::nullopt;
}

int FakeRegistry::opened_keys() const {
  std::lock_guard guard(_state->lock);
  return _state->opened;
}

std::unique_ptr<RegistryKey> FakeRegistry::open_for_reading(Hive hive, const std::string& path) const {
  std::lock_guard guard(_state->lock);
  Node* node = _state->find(hive, path);
  if (node == nullptr || node->denied) {
    return nullptr;
  }
  ++_state->opened;
  return std::make_unique<FakeKey>(_state, node, where(hive, path), false);
}

std::unique_ptr<RegistryKey> FakeRegistry::open_for_writing(Hive hive, const std::string& path) {
  std::lock_guard guard(_state->lock);
  Node* node = _state->find(hive, path);
  // Checked before create, which pays no attention to the flag. Unlike reading, where a denied key
  // gives null, writing throws.
  if (node != nullptr && node->denied) {
    throw RegistryError("Cannot open the registry key " + where(hive, path) + " for writing: Access is denied.");
  }
  // Returns the node found above, or builds the key with its missing parents: opening for writing
  // creates the key even if nothing is written to it.
  node = &_state->create(hive, path);
  ++_state->opened;
  return std::make_unique<FakeKey>(_state, node, where(hive, path), true);
}

// The braces fill type, text, number and bytes in that order; each shorthand leaves the fields its
// type does not use empty or 0.
RegistryValue reg_sz(std::string text) { return {RegistryValueType::string, std::move(text), 0, {}}; }
RegistryValue reg_expand_sz(std::string text) { return {RegistryValueType::expand_string, std::move(text), 0, {}}; }
RegistryValue reg_dword(std::uint32_t number) { return {RegistryValueType::dword, {}, number, {}}; }
RegistryValue reg_binary(std::vector<std::uint8_t> bytes) {
  return {RegistryValueType::binary, {}, 0, std::move(bytes)};
}

}  // namespace plivek::test
