#include "base/json.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace plivek {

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
    return Json::parse(buffer.str());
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
