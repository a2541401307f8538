// JSON values as the launcher reads and writes them: key order preserved, UTF-8 text kept as is.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plivek {

using Json = nlohmann::ordered_json;

// Parses a whole file; throws std::runtime_error naming the file when it cannot be read or parsed.
Json read_json_file(const std::filesystem::path& path);

// Deeper nesting than any file of ours has: a few hundred levels are far beyond a catalogue, and a
// hostile one nested many thousands deep would otherwise cost gigabytes (and the stack) to handle.
inline constexpr std::size_t JSON_MAX_DEPTH = 512;

// Thrown by parse_json for a text nested deeper than JSON_MAX_DEPTH.
class JsonTooDeep : public std::runtime_error {
 public:
  JsonTooDeep();
};

// Json::parse with the same result and the same Json::parse_error, but in time linear in the number
// of keys: the ordered object type looks every new key up among all earlier ones, which makes a
// catalogue of a thousand tools cost a million string comparisons. Throws JsonTooDeep past
// JSON_MAX_DEPTH.
Json parse_json(std::string_view text);

// Serialises with the given indentation (negative: one line). Non-ASCII characters are written
// as they are; invalid UTF-8 in strings is replaced rather than failing the whole write.
std::string dump_json(const Json& value, int indent);

// Text of a JSON value the way a user would read it: strings as they are, null as empty,
// numbers and booleans in their JSON spelling.
std::string json_text(const Json& value);

// A field of an object as text (json_text), empty when the value is not an object or has no such field.
std::string field_text(const Json& object, const std::string& field);
// A value's truth the way the catalogue's producers and hand-edited files mean it: false, 0, the
// empty text, null, and an empty list or object are false; everything else is true.
bool json_truth(const Json& value);
// The truth (json_truth) of a field of an object; false when it is missing or the value is not an object.
bool field_truth(const Json& object, const std::string& field);

}  // namespace plivek
