/*
 * Checks a report form, builds its JSON and posts it to the server. `submit` runs the steps in
 * order: `validate` on the raw values, then `report_body` with `system_info`, then the address,
 * then one POST whose status decides the outcome. A problem caught on the way ends it with an `ok:
 * false` record, and form errors come back before anything about the machine is gathered.
 */
#include "launcher/feedback.h"

#include <algorithm>

#include "base/text.h"
#include "platform/session.h"

namespace plivek::feedback {

namespace {

std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// Characters as a user counts them: every byte that does not continue a UTF-8 sequence.
std::size_t characters(const std::string& text) {
  // Continuation bytes have the form 10xxxxxx, so masking them with 0xC0 gives 0x80. "é" is C3 A9:
  // C3 counts, A9 does not, so it is one character.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json failure(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

}  // namespace

Json system_info(const std::string& app_version) {
  return Json{{"user", platform::current_user_name()},
              {"machine", platform::machine_name()},
              {"os", platform::os_description()},
              {"version", app_version}};
}

// The fields are judged independently, so one call can report several errors, at most one per
// field.
std::map<std::string, std::string> validate(const Json& type, const Json& title, const Json& description) {
  std::map<std::string, std::string> errors;
  std::string type_text = text_or_empty(type);
  if (!type.is_string() || std::find(TYPES.begin(), TYPES.end(), type_text) == TYPES.end()) {
    errors["type"] = "Choose a report type.";
  }
  // Trimmed first, so a title of blanks counts as empty; exactly 120 characters still pass.
  std::string title_text = trim(text_or_empty(title));
  if (title_text.empty()) {
    errors["title"] = "Add a short title.";
  } else if (characters(title_text) > TITLE_MAX) {
    errors["title"] = "Keep the title under 120 characters.";
  }
  std::string typed = text_or_empty(description);
  // The minimum is measured on the trimmed text, so nine letters padded with blanks still fail; a
  // value that is not a text counts as 0 characters and fails here too.
  if (characters(trim(typed)) < DESCRIPTION_MIN) {
    errors["description"] = "Describe what happened (at least 10 characters).";
  } else if (characters(typed) > DESCRIPTION_MAX) {
    // The limit is on what was typed: trailing blanks still travel and are still stored.
    errors["description"] = "Keep the description under 5000 characters.";
  }
  return errors;
}

Json report_body(const std::string& type, const std::string& title, const std::string& description,
                 const std::optional<std::string>& tool, const std::optional<std::string>& tool_version,
                 const Json& info) {
  // Falls back to "" when `info` is no object or lacks the key. The check must come before the
  // lookup: `info` is const, so indexing cannot add a missing member.
  auto field = [&](const char* key) { return info.is_object() && info.contains(key) ? info[key] : Json(""); };
  Json body = Json::object();
  body["type"] = type;
  body["target_tool"] = text_or_null(tool);
  body["target_version"] = text_or_null(tool_version);
  body["title"] = trim(title);
  body["description"] = trim(description);
  body["user"] = field("user");
  body["machine"] = field("machine");
  body["os"] = field("os");
  body["version"] = field("version");
  return body;
}

Json submit(platform::HttpClient& http, const std::string& server, const std::string& app_version, const Json& type,
            const Json& title, const Json& description, const std::optional<std::string>& tool,
            const std::optional<std::string>& tool_version, const platform::HttpTimeouts& timeouts) {
  auto errors = validate(type, title, description);
  if (!errors.empty()) {
    Json fields = Json::object();
    for (const auto& [field, message] : errors) {
      fields[field] = message;
    }
    return Json{{"ok", false}, {"errors", fields}};
  }
  // All three values passed `validate`, so each is a string by now and `text_or_empty` loses
  // nothing.
  Json body = report_body(text_or_empty(type), text_or_empty(title), text_or_empty(description), tool, tool_version,
                          system_info(app_version));

  std::string address;
  try {
    address = normalize_server_url(server) + FEEDBACK_PATH;
  } catch (const ServerUrlError& e) {
    return failure(std::string("Server address is invalid: ") + e.what());
  }

  platform::HttpResponse response;
  try {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = address;
    request.timeouts = timeouts;
    request.content_type = "application/json";
    request.body = dump_json(body, -1);
    // The status says whether the report was saved; the answer's body is never read, so a body
    // that trickles or breaks off cannot turn a saved report into a failure.
    platform::HttpStreamHandlers status_only;
    status_only.on_head = [](const platform::HttpResponseHead&) { return false; };
    response = http.send(request, &status_only);
  } catch (const std::exception& e) {
    // The time-out text names this request's own limit, not the catalogue's.
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::max({timeouts.connect, timeouts.idle, timeouts.total}))
            .count();
    // The cast to seconds truncates, so limits all under a second would give 0; the floor of 1
    // prevents that. A longest limit of 900 ms is passed as 1, one of 2500 ms as 2.
    return failure(describe_request_error(e, static_cast<int>(std::max<long long>(seconds, 1))));
  }
  if (response.status == 404) {
    return failure("This server does not accept reports (no /api/feedback).");
  }
  // Only 200 counts as saved: another 2xx status, such as 204, is reported as a failure too.
  if (response.status != 200) {
    return failure("The server could not save the report (HTTP " + std::to_string(response.status) + ").");
  }
  return Json{{"ok", true}};
}

}  // namespace plivek::feedback
