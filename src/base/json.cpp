#include "base/json.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/parallel.h"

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
    check_depth();
    _stack.push_back({put(Json::object()) ? _last : nullptr, {}, {}, {}});
    return true;
  }
  bool key(string_t& value) {
    _stack.back().key = std::move(value);
    return true;
  }
  bool end_object() {
    // The object's own storage grows once, to its final size: its elements hold a constant key,
    // so every growth on the way would copy each value built so far, deeply.
    Open& open = _stack.back();
    std::vector<std::pair<const string_t, Json>>& items = open.value->get_ref<Json::object_t&>();
    items.reserve(open.members.size());
    for (auto& [name, value] : open.members) {
      items.emplace_back(std::move(name), std::move(value));
    }
    _stack.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    check_depth();
    _stack.push_back({put(Json::array()) ? _last : nullptr, {}, {}, {}});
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

  void check_depth() const {
    if (_stack.size() >= JSON_MAX_DEPTH) {
      throw JsonTooDeep();
    }
  }

  // An open object's members are gathered here until it closes. A value being built stays where it
  // is: only the innermost open container grows, never one that holds it.
  struct Open {
    Json* value;
    string_t key;
    std::unordered_map<string_t, std::size_t> index;
    std::vector<std::pair<string_t, Json>> members;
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
    std::vector<std::pair<string_t, Json>>& items = open.members;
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

JsonTooDeep::JsonTooDeep()
    : std::runtime_error("it is nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels") {}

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
  } catch (const JsonTooDeep& e) {
    throw std::runtime_error(path.string() + " cannot be read: " + e.what());
  } catch (const Json::exception& e) {
    throw std::runtime_error(path.string() + " is not valid JSON: " + e.what());
  }
}

namespace {

std::string dump_one(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// A long indented array, such as a thousand app cards, is written element by element on a few
// threads. The text is the library's own: each element's lines are shifted by one indentation (its
// strings never hold a raw line break), joined as the library joins them.
std::optional<std::string> dump_array_in_parts(const Json& array, int indent) {
  const auto& items = array.get_ref<const Json::array_t&>();
  std::size_t threads = parts_for(items.size(), 128, 8);
  if (threads < 2) {
    return std::nullopt;
  }
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  std::vector<std::string> parts(threads);
  std::size_t per_part = (items.size() + threads - 1) / threads;
  auto dump_part = [&](std::size_t part) {
    std::string& out = parts[part];
    std::size_t from = part * per_part;
    std::size_t to = std::min(from + per_part, items.size());
    for (std::size_t i = from; i < to; ++i) {
      out += pad;
      std::string element = dump_one(items[i], indent);
      std::size_t start = 0;
      for (std::size_t line_end; (line_end = element.find('\n', start)) != std::string::npos; start = line_end + 1) {
        out.append(element, start, line_end + 1 - start);
        out += pad;
      }
      out.append(element, start);
      out += i + 1 < items.size() ? ",\n" : "\n";
    }
  };
  run_in_parts(threads, dump_part);
  std::size_t size = 3;
  for (const auto& part : parts) {
    size += part.size();
  }
  std::string text;
  text.reserve(size);
  text += "[\n";
  for (const auto& part : parts) {
    text += part;
  }
  text += "]";
  return text;
}

}  // namespace

std::string dump_json(const Json& value, int indent) {
  if (indent >= 0 && value.is_array()) {
    if (auto text = dump_array_in_parts(value, indent)) {
      return std::move(*text);
    }
  }
  return dump_one(value, indent);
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

bool json_truth(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.get<double>() != 0;
    // The library's empty() is false for every text, the empty one included.
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    default:
      return false;
  }
}

bool field_truth(const Json& object, const std::string& field) {
  if (!object.is_object()) {
    return false;
  }
  auto it = object.find(field);
  return it != object.end() && json_truth(*it);
}

}  // namespace plivek
