// The maps the engine publishes: the catalogue, the local index, the running tools and the tools
// installed outside the launcher.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/json.h"

namespace plivek {

// Tool name -> entry (catalogue entry, local index entry or process list). Never changed once published.
using AppMap = std::map<std::string, Json>;
using AppMapPtr = std::shared_ptr<const AppMap>;

Json app_map_to_json(const AppMap& map);
// An object's members as a map; anything else (a list, a number, null) is an empty map.
AppMap app_map_from_json(const Json& value);
AppMap app_map_from_json(Json&& value);

}  // namespace plivek
