#include "launcher/engine/app_map.h"

namespace plivek {

Json app_map_to_json(const AppMap& map) {
  // The map's names are distinct: appended without the ordered object's per-key search, which
  // would make writing a large catalogue quadratic.
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(map.size());
  for (const auto& [name, entry] : map) {
    members.Json::object_t::Container::emplace_back(name, entry);
  }
  return out;
}

AppMap app_map_from_json(const Json& value) { return app_map_from_json(Json(value)); }

AppMap app_map_from_json(Json&& value) {
  AppMap map;
  if (!value.is_object()) {
    return map;
  }
  for (auto& [name, entry] : value.get_ref<Json::object_t&>()) {
    map.emplace(name, std::move(entry));
  }
  return map;
}

}  // namespace plivek
