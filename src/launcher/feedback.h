// Issue reports from users to the repository server: the form's rules, the description of the
// machine that goes with a report, and the one request that sends it. Nothing is kept or retried;
// every problem comes back in the result. Free functions, callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "launcher/repository.h"
#include "platform/http.h"

namespace plivek::feedback {

inline constexpr std::array<const char*, 3> TYPES = {"Bug Report", "Feature Suggestion", "Other"};
// Lengths in characters (Unicode code points), not bytes.
inline constexpr std::size_t TITLE_MAX = 120;
inline constexpr std::size_t DESCRIPTION_MAX = 5000;
inline constexpr std::size_t DESCRIPTION_MIN = 10;
inline constexpr const char* FEEDBACK_PATH = "/api/feedback";

// {user, machine, os, version}: who sends the report, from where, with which launcher.
Json system_info(const std::string& app_version);

// Field name (`type`, `title`, `description`) -> message; empty when the report may be sent.
// Values come from a page as they are: anything but a text counts as empty.
std::map<std::string, std::string> validate(const Json& type, const Json& title, const Json& description);

// The report's JSON body, members in the order the server's administrators read them.
Json report_body(const std::string& type, const std::string& title, const std::string& description,
                 const std::optional<std::string>& tool, const std::optional<std::string>& tool_version,
                 const Json& info);

// Validates and sends one report: {ok: true}, {ok: false, errors: {field: message}} (nothing sent),
// or {ok: false, error: text}. Blocks for at most the time limits; never throws for a request failure.
Json submit(platform::HttpClient& http, const std::string& server, const std::string& app_version, const Json& type,
            const Json& title, const Json& description, const std::optional<std::string>& tool = std::nullopt,
            const std::optional<std::string>& tool_version = std::nullopt,
            const platform::HttpTimeouts& timeouts = FEEDBACK_TIMEOUTS);

}  // namespace plivek::feedback
