#include "base/json.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plivek {

namespace {

// Builds the value from the parser's events. An object keeps a key index once it has more than a
// few keys, so a repeated key still overwrites its first value in place, as Json::parse does.
class LinearBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json result;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) {
    _stack.push_back({put(Json::object()) ? _last : nullptr, {}, {}});
    return true;
  }
  bool key(string_t& value) {
    _stack.back().key = std::move(value);
    return true;
  }
  bool end_object() {
    _stack.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    _stack.push_back({put(Json::array()) ? _last : nullptr, {}, {}});
    return true;
  }
  bool end_array() {
    _stack.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    if (const auto* parse = dynamic_cast<const Json::parse_error*>(&error)) {
      throw *parse;
    }
    if (const auto* range = dynamic_cast<const Json::out_of_range*>(&error)) {
      throw *range;
    }
    throw std::runtime_error(error.what());
  }

 private:
  static constexpr std::size_t INDEX_FROM = 8;

  struct Open {
    Json* value;
    string_t key;
    std::unordered_map<string_t, std::size_t> index;
  };

  bool put(Json value) {
    if (_stack.empty()) {
      result = std::move(value);
      _last = &result;
      return true;
    }
    Open& open = _stack.back();
    if (open.value->is_array()) {
      open.value->get_ref<Json::array_t&>().push_back(std::move(value));
      _last = &open.value->get_ref<Json::array_t&>().back();
      return true;
    }
    auto& members = open.value->get_ref<Json::object_t&>();
    std::vector<std::pair<const string_t, Json>>& items = members;
    std::optional<std::size_t> at;
    if (!open.index.empty()) {
      auto found = open.index.find(open.key);
      if (found != open.index.end()) {
        at = found->second;
      }
    } else {
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].first == open.key) {
          at = i;
          break;
        }
      }
    }
    if (at) {
      items[*at].second = std::move(value);
      _last = &items[*at].second;
      return true;
    }
    items.emplace_back(open.key, std::move(value));
    _last = &items.back().second;
    if (!open.index.empty()) {
      open.index.emplace(open.key, items.size() - 1);
    } else if (items.size() >= INDEX_FROM) {
      for (std::size_t i = 0; i < items.size(); ++i) {
        open.index.emplace(items[i].first, i);
      }
    }
    return true;
  }

  std::vector<Open> _stack;
  Json* _last = nullptr;
};

}  // namespace

Json parse_json(std::string_view text) {
  LinearBuilder builder;
  Json::sax_parse(text, &builder);
  return std::move(builder.result);
}

Json read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot open " + path.string());
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    throw std::runtime_error("cannot read " + path.string());
  }
  try {
    return parse_json(buffer.str());
  } catch (const Json::exception& e) {
    throw std::runtime_error(path.string() + " is not valid JSON: " + e.what());
  }
}

std::string dump_json(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string json_text(const Json& value) {
  if (value.is_null()) {
    return {};
  }
  if (value.is_string()) {
    return value.get<std::string>();
  }
  return value.dump();
}

std::string field_text(const Json& object, const std::string& field) {
  if (!object.is_object()) {
    return {};
  }
  auto it = object.find(field);
  return it == object.end() ? std::string() : json_text(*it);
}

bool field_truth(const Json& object, const std::string& field) {
  if (!object.is_object()) {
    return false;
  }
  auto it = object.find(field);
  if (it == object.end() || it->is_null()) {
    return false;
  }
  if (it->is_boolean()) {
    return it->get<bool>();
  }
  if (it->is_number()) {
    return it->get<double>() != 0;
  }
  return !it->empty();
}

}  // namespace plivek
