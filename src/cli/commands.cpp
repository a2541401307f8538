/*
 * Carries out one command line and returns its exit status. run() parses and checks the arguments,
 * answers help and version itself, and otherwise calls the handler that commands() has for the
 * name. Most handlers open a Session, ask its engine to act, and end in finish() or fail(), which
 * choose between JSON and text and derive the status from the record's `ok`. Sentences for the
 * user go through tell() on the way. The engine reports problems as sentences of its own, so
 * handlers call take_errors() before a request and again after it to learn what that request said.
 */
#include "cli/commands.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "base/ini.h"
#include "base/text.h"
#include "build_config.h"
#include "cli/arguments.h"
#include "cli/console.h"
#include "cli/format.h"
#include "cli/interrupt.h"
#include "cli/session.h"
#include "launcher/feedback.h"
#include "launcher/launch_args.h"
#include "launcher/launcher_installer.h"
#include "launcher/logger.h"
#include "launcher/logs.h"
#include "launcher/payload.h"
#include "launcher/relocate.h"
#include "launcher/repository.h"
#include "platform/console.h"

namespace plivek::cli {

namespace {

using namespace std::chrono_literals;
using Task = UpdateManager::Task;

// Used only after a new server address was saved. The message in cmd_server spells out "30
// seconds", so the two must change together.
constexpr auto SERVER_FETCH_LIMIT = 30s;
// Sets both how soon a Ctrl+C is noticed while a task runs and how often a followed log is read.
constexpr auto WAIT_STEP = 200ms;
// How long a stopped tool may take to leave the process table before it counts as still running.
constexpr auto STOP_SETTLE = 3s;

// The `error` key is present in success too, as null, so a reader of the JSON can count on both
// keys.
Json record(bool ok, const std::optional<std::string>& error = std::nullopt) {
  return Json{{"ok", ok}, {"error", error ? Json(*error) : Json()}};
}

// The command's answer: the record with --json, else the text. The status follows the record's `ok`.
int finish(Console& console, const Json& answer, const std::string& text = {}) {
  // With --json the text is dropped; without it an empty text prints nothing, which suits callers
  // whose sentence has already been told.
  if (console.json()) {
    console.print_json(answer);
  } else if (!text.empty()) {
    console.print(text);
  }
  // A record without `ok` counts as failed.
  return answer.value("ok", false) ? EXIT_OK : EXIT_FAILED;
}

// Tells the sentence and answers with it as the record's error.
int fail(Console& console, const std::string& message, Json answer = record(false)) {
  // Callers pass their partly filled record, so fields such as `name` survive. Whatever `ok` and
  // `error` held is overwritten, which is why even a record(true) may be handed in.
  console.tell(message);
  answer["ok"] = false;
  answer["error"] = message;
  return finish(console, answer);
}

// For commands that can go on with the cached catalogue; it tells and does not stop. cmd_check and
// cmd_self_update need a fresh one and fail instead.
void note_offline(Session& session, Console& console, bool fetched) {
  if (!fetched) {
    console.tell("Offline: " + session.fetch_error() + ". Showing the cached catalogue.");
  }
}

bool listed(UpdateManager& engine, const std::string& name) { return engine.server_apps()->count(name) != 0; }

// Waits for a task, saying once what a Ctrl+C does to it: a task under way is never cut short.
Json wait_for_task(Console& console, const Task& task, const std::string& what) {
  // Keeps the sentence from being repeated every 200 ms while the task runs on.
  bool told = false;
  while (!task.wait_for(WAIT_STEP)) {
    if (interrupted() && !told) {
      console.tell("Finishing " + what + " first; press Ctrl+C again to stop at once.");
      told = true;
    }
  }
  // An exception from the task comes out here, so callers wrap this function in their try block.
  return task.get();
}

// `error` is set exactly when `ok` is false; finish_tools uses that for the record's overall
// error.
struct ToolOutcome {
  std::string name;
  bool ok = false;
  std::optional<std::string> error;
};

// One install, update or uninstall: the request, then the task's outcome. A refusal or a failure
// has already been told by the engine's `error_occurred`; `fallback` is told when it said nothing.
ToolOutcome run_tool_task(Session& session, Console& console, const std::string& name,
                          const std::function<std::optional<Task>()>& request, const std::string& fallback) {
  // Empties what earlier tools left behind, so that their sentences are not taken for this tool's.
  session.take_errors();
  // No task means that the engine refused the request. There is nothing to wait for, and `ok`
  // stays false.
  auto task = request();
  bool ok = false;
  if (task) {
    try {
      Json result = wait_for_task(console, *task, name);
      // Only a JSON true counts as success. The type is tested first because get<bool>() throws on
      // anything else, such as null.
      ok = result.is_boolean() && result.get<bool>();
    } catch (const std::exception& e) {
      // Only logged: the user hears of the failure through the engine's own sentence or, failing
      // that, the fallback below.
      session.engine().log().error(name + ": " + e.what());
    }
    // Reached after success and exception alike, before anything more is told.
    console.end_progress();
  }
  auto errors = session.take_errors();
  if (ok) {
    return {name, true, std::nullopt};
  }
  if (errors.empty()) {
    console.tell(fallback);
    return {name, false, fallback};
  }
  // With several sentences the last one goes into the record.
  return {name, false, errors.back()};
}

// The record of several tool tasks; names never reached because of Ctrl+C count as failed.
int finish_tools(Session& session, Console& console, const std::vector<ToolOutcome>& outcomes,
                 const std::vector<std::string>& not_reached) {
  Json results = Json::array();
  // With no outcomes and nothing left over this stays true, so "update --all" with nothing to
  // update succeeds with empty `results`.
  bool ok = true;
  std::optional<std::string> first_error;
  for (const auto& outcome : outcomes) {
    // Asked after all tasks have ended, so `version` is what is installed now: the old one after a
    // failed update, null after an uninstall.
    bool installed = session.engine().is_installed(outcome.name);
    results.push_back({{"name", outcome.name},
                       {"ok", outcome.ok},
                       {"error", outcome.error ? Json(*outcome.error) : Json()},
                       {"version", installed ? Json(session.engine().get_local_version(outcome.name)) : Json()}});
    if (!outcome.ok) {
      ok = false;
      // The first failure becomes the record's error; later ones appear only in their own results.
      first_error = first_error ? first_error : outcome.error;
    }
  }
  // Names not reached get no entry in `results`; only this message lists them.
  if (!not_reached.empty()) {
    std::string message = "Stopped before " + join(not_reached, ", ");
    console.tell(message);
    ok = false;
    first_error = first_error ? first_error : message;
  }
  Json answer = record(ok, first_error);
  answer["results"] = results;
  return finish(console, answer);
}

// Runs `each` for every name until a Ctrl+C, then reports all outcomes.
int for_each_tool(Session& session, Console& console, const std::vector<std::string>& names,
                  const std::function<ToolOutcome(const std::string&)>& each) {
  std::vector<ToolOutcome> outcomes;
  std::vector<std::string> not_reached;
  for (const auto& name : names) {
    // Looked at between tools only. With three names and a Ctrl+C during the first, the first is
    // finished, the loop merely collects the other two, and the status is that of a failure.
    if (interrupted()) {
      not_reached.push_back(name);
      continue;
    }
    outcomes.push_back(each(name));
  }
  return finish_tools(session, console, outcomes, not_reached);
}

// Installs and updates share this request, so a caller that must not install a new tool has to
// check that beforehand, as cmd_update does.
ToolOutcome install_one(Session& session, Console& console, const std::string& name) {
  return run_tool_task(
      session, console, name, [&] { return session.engine().install_app(name); }, "Failed to install " + name);
}

// --- commands -------------------------------------------------------------------------------------

int cmd_list(const Invocation& in, Console& console) {
  Session session(in, console);
  note_offline(session, console, session.scan_and_fetch());
  // With --json the answer is the cards themselves, not a record with `ok` and `error`. Being
  // offline does not change the status.
  Json cards = session.store().apps();
  if (console.json()) {
    console.print_json(cards);
  } else {
    console.print(cards_table(cards));
  }
  return EXIT_OK;
}

int cmd_info(const Invocation& in, Console& console) {
  const std::string& name = in.positional[0];
  Session session(in, console);
  auto& engine = session.engine();
  note_offline(session, console, session.scan_and_fetch());
  // A tool counts as known if the library, the catalogue or the engine's external tools have it;
  // with none of them the card is not asked for.
  if (!engine.is_installed(name) && !listed(engine, name) && engine.external_apps()->count(name) == 0) {
    return fail(console, name + " is neither in the catalogue nor installed.");
  }
  Json card = session.store().app(name);
  if (console.json()) {
    console.print_json(card);
  } else {
    console.print(card_details(card));
  }
  return EXIT_OK;
}

int cmd_check(const Invocation& in, Console& console) {
  Session session(in, console);
  auto& engine = session.engine();
  Json answer = record(true);
  // Set before the fetch, so a failed check also answers with an `updates` array.
  answer["updates"] = Json::array();
  if (!session.fetch_catalogue()) {
    return fail(console, session.fetch_error(), answer);
  }
  std::string text;
  for (const auto& [name, entry] : *engine.local_apps()) {
    if (engine.has_update(name)) {
      std::string latest = field_text(engine.server_apps()->at(name), "latest_version");
      answer["updates"].push_back({{"name", name}, {"installed", engine.get_local_version(name)}, {"latest", latest}});
      text += name + " " + engine.get_local_version(name) + " -> " + latest + "\n";
    }
  }
  // Finding updates is a success like finding none: the status tells only whether the check could
  // be made.
  return finish(console, answer, text.empty() ? "Everything is up to date.\n" : text);
}

int cmd_install(const Invocation& in, Console& console) {
  Session session(in, console);
  auto& engine = session.engine();
  note_offline(session, console, session.scan_and_fetch());
  return for_each_tool(session, console, in.positional, [&](const std::string& name) {
    // An installed tool that the catalogue does not list is not called up to date; it goes to the
    // engine like any other request.
    if (engine.is_installed(name) && listed(engine, name) && !engine.has_update(name)) {
      console.tell(name + " v" + engine.get_local_version(name) + " is already installed and up to date");
      return ToolOutcome{name, true, std::nullopt};
    }
    return install_one(session, console, name);
  });
}

int cmd_update(const Invocation& in, Console& console) {
  Session session(in, console);
  auto& engine = session.engine();
  note_offline(session, console, session.scan_and_fetch());
  std::vector<std::string> names = in.positional;
  // The parser allows no names beside --all, so the list starts empty here. It is complete before
  // the first update begins.
  if (in.has("--all")) {
    for (const auto& [name, entry] : *engine.local_apps()) {
      if (engine.has_update(name)) {
        names.push_back(name);
      }
    }
    // Only tells; the empty list still goes through for_each_tool, which yields a successful
    // record.
    if (names.empty()) {
      console.tell("Everything is up to date.");
    }
  }
  return for_each_tool(session, console, names, [&](const std::string& name) {
    // Without this test the shared install request would be made for a tool the user does not
    // have.
    if (!engine.is_installed(name)) {
      console.tell(name + " is not installed.");
      return ToolOutcome{name, false, name + " is not installed."};
    }
    if (listed(engine, name) && !engine.has_update(name)) {
      console.tell(name + " is up to date");
      return ToolOutcome{name, true, std::nullopt};
    }
    return install_one(session, console, name);
  });
}

int cmd_uninstall(const Invocation& in, Console& console) {
  Session session(in, console);
  auto& engine = session.engine();
  engine.check_running_processes();
  return for_each_tool(session, console, in.positional, [&](const std::string& name) {
    return run_tool_task(
        session, console, name, [&] { return engine.uninstall_app(name); }, name + " is not installed.");
  });
}

int cmd_adopt(const Invocation& in, Console& console) {
  const std::string& name = in.positional[0];
  Session session(in, console);
  auto& engine = session.engine();
  note_offline(session, console, session.fetch_catalogue());
  // Starts as a failure, so each early return is one without setting `ok`; only the end of the
  // function turns it into a success.
  Json answer = record(false);
  answer["name"] = name;
  if (engine.is_installed(name)) {
    return fail(console, name + " is already in your library.", answer);
  }
  // Kept in a variable so that find() and end() refer to the same map.
  auto catalogue = engine.server_apps();
  auto entry = catalogue->find(name);
  if (entry == catalogue->end()) {
    return fail(console, name + " is not available on the server.", answer);
  }
  if (!payload::is_installer(entry->second)) {
    return fail(console, name + " is a portable tool; only installer tools can be adopted.", answer);
  }
  session.take_errors();
  if (!engine.adopt_app(name)) {
    auto errors = session.take_errors();
    // Without a sentence from the engine the tool was simply not found, and that has to be told
    // here. Otherwise the user has already heard the reason, so finish() is used instead of
    // fail(), which would tell it again.
    if (errors.empty()) {
      return fail(console, name + " does not look installed on this machine.", answer);
    }
    answer["error"] = errors.back();
    return finish(console, answer);
  }
  std::string version = engine.get_local_version(name);
  answer["ok"] = true;
  answer["version"] = version;
  return finish(console, answer, "Adopted " + name + " v" + version + "\n");
}

int cmd_forget(const Invocation& in, Console& console) {
  const std::string& name = in.positional[0];
  Session session(in, console);
  Json answer = record(false);
  answer["name"] = name;
  // The files are not touched, and a false result is reported as the tool not being in the
  // library.
  if (!session.engine().forget_app(name)) {
    return fail(console, name + " is not in your library.", answer);
  }
  answer["ok"] = true;
  return finish(console, answer, "Removed " + name + " from the library; its files were left alone.\n");
}

int cmd_launch(const Invocation& in, Console& console) {
  const std::string& name = in.positional[0];
  Session session(in, console);
  auto& engine = session.engine();
  Json answer = record(false);
  answer["name"] = name;
  if (!engine.is_installed(name)) {
    return fail(console, name + " is not installed.", answer);
  }
  session.take_errors();
  // The extra arguments are handed over as a list, so one with blanks in it is still a single
  // argument.
  if (!engine.launch_app(name, in.extras)) {
    auto errors = session.take_errors();
    if (errors.empty()) {
      return fail(console, "Launch failed", answer);
    }
    answer["error"] = errors.back();
    return finish(console, answer);
  }
  answer["ok"] = true;
  return finish(console, answer, "Started " + name + "\n");
}

int cmd_stop(const Invocation& in, Console& console) {
  const std::string& name = in.positional[0];
  Session session(in, console);
  auto& engine = session.engine();
  Json answer = record(false);
  answer["name"] = name;
  // Stays 0 in each failing answer, even if some of the instances did end.
  answer["stopped"] = 0;
  if (!engine.is_installed(name)) {
    return fail(console, name + " is not installed.", answer);
  }
  engine.check_running_processes();
  // Counted before the tool is ended, since afterwards the number to report would be gone.
  size_t instances = engine.get_app_instances(name).size();
  // Stopping a tool that does not run is a success with 0 stopped.
  if (instances == 0) {
    answer["ok"] = true;
    return finish(console, answer, name + " is not running.\n");
  }
  engine.terminate_app(name);
  // An ended process may linger in the table for a moment before the system reaps it.
  auto until = std::chrono::steady_clock::now() + STOP_SETTLE;
  // Refreshes the process list before each test and looks at the clock only after it, so the tool
  // is checked at least once. The loop ends when the tool is gone or after 3 seconds, with about
  // 100 ms between rounds.
  for (;;) {
    engine.check_running_processes();
    if (!engine.is_running(name) || std::chrono::steady_clock::now() > until) {
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  // The loop ends in the same way for both reasons, so the state is asked once more to tell them
  // apart.
  if (engine.is_running(name)) {
    return fail(console, "Could not stop every instance of " + name + "; see the log for the reason.", answer);
  }
  answer["ok"] = true;
  answer["stopped"] = instances;
  return finish(console, answer, "Stopped " + name + "\n");
}

int cmd_args(const Invocation& in, Console& console) {
  const std::string& name = in.positional[0];
  // Only the settings are needed, so no Session is opened and the name is not compared with the
  // library or the catalogue.
  ConfigManager& config = settings();
  Json answer = record(false);
  if (in.positional.size() == 1) {
    std::string saved;
    try {
      saved = config.get_launch_args(name);
      // Stored before the split, so that if the split throws the answer still shows the saved
      // text.
      answer["args"] = saved;
      answer["argv"] = launch_args::split(saved);
    } catch (const std::exception& e) {
      return fail(console, "The saved arguments of " + name + " cannot be read: " + e.what(), answer);
    }
    answer["ok"] = true;
    return finish(console, answer, launch_args_text(answer));
  }
  const std::string& text = in.positional[1];
  std::string normalised;
  try {
    normalised = launch_args::validate(text);
  } catch (const launch_args::InvalidLaunchArgs& e) {
    // A refused text is given back with an empty `argv`, so the record has the same keys as in
    // success.
    answer["args"] = text;
    answer["argv"] = Json::array();
    return fail(console, e.what(), answer);
  }
  try {
    // Filled in before saving, so a failure to save still shows what was to be stored. The answer
    // carries the validated text, while the settings get the form to_ini() makes of it.
    answer["args"] = normalised;
    answer["argv"] = launch_args::split(normalised);
    config.set_launch_args(name, launch_args::to_ini(normalised));
  } catch (const std::exception& e) {
    return fail(console, std::string("Could not save the arguments: ") + e.what(), answer);
  }
  answer["ok"] = true;
  return finish(console, answer, launch_args_text(answer));
}

int cmd_server(const Invocation& in, Console& console) {
  Session session(in, console);
  auto& engine = session.engine();
  if (in.has("--test")) {
    // The probe's own record serves as the answer; a null `error` is added on success to match the
    // other commands.
    Json probe = engine.probe_server(in.positional[0]);
    if (!probe.value("ok", false)) {
      return fail(console, json_text(probe.value("error", Json("The server did not answer"))), probe);
    }
    probe["error"] = nullptr;
    std::string launcher = json_text(probe.value("launcher", Json()));
    return finish(console, probe,
                  "Reachable: " + json_text(probe["apps"]) + " tools, answered in " + json_text(probe["ms"]) + " ms" +
                      (launcher.empty() ? std::string() : ", launcher " + launcher) + "\n");
  }
  Json answer = record(true);
  if (in.positional.empty()) {
    answer["settings"] = engine.repository_settings();
    return finish(console, answer, repository_text(answer["settings"]));
  }
  Task task;
  try {
    // An exception here means that the address was refused or not saved. Once the call returns it
    // is stored, and the task stands for the catalogue fetch alone.
    task = engine.update_server_url(in.positional[0]);
  } catch (const ServerUrlError& e) {
    return fail(console, e.what(), answer);
  } catch (const std::exception& e) {
    return fail(console, std::string("Could not save the server address: ") + e.what(), answer);
  }
  // Answers as a failure although the address stays saved, which the sentence says.
  if (!task.wait_for(SERVER_FETCH_LIMIT)) {
    return fail(console, "The server did not answer within 30 seconds; the new address is saved.", answer);
  }
  bool online = false;
  try {
    // A fetch that fails or throws only makes `online` false. The command was asked to store the
    // address, so it still succeeds.
    online = task.get().get<bool>();
  } catch (const std::exception&) {
    online = false;
  }
  if (!online) {
    console.tell("Saved, but the catalogue could not be fetched: " + session.fetch_error());
  }
  answer["online"] = online;
  answer["apps"] = engine.server_apps()->size();
  answer["settings"] = engine.repository_settings();
  return finish(console, answer, repository_text(answer["settings"]));
}

int cmd_interval(const Invocation& in, Console& console) {
  Session session(in, console);
  auto& engine = session.engine();
  Json answer = record(true);
  if (!in.positional.empty()) {
    int seconds = std::stoi(in.positional[0]);  // one of CHECK_INTERVALS, checked with the command line
    try {
      // Saved first and handed to the engine second: if saving fails, the engine keeps the
      // interval it had.
      session.config().set_check_interval(seconds);
    } catch (const std::exception& e) {
      return fail(console, std::string("Could not save the interval: ") + e.what(), answer);
    }
    engine.update_check_interval(seconds);
  }
  answer["settings"] = engine.repository_settings();
  return finish(console, answer, "Check interval: " + std::to_string(engine.check_interval()) + " seconds\n");
}

int cmd_cache(const Invocation& in, Console& console) {
  Session session(in, console);
  auto& engine = session.engine();
  // Measures the cache at the time of the call, so after --clear the answer shows what is left,
  // also when clearing failed.
  auto describe = [&](Json answer) {
    answer["bytes"] = engine.get_cache_size();
    answer["path"] = path_utf8(engine.cache_dir());
    return answer;
  };
  if (in.has("--clear")) {
    session.take_errors();
    if (!engine.clear_cache()) {
      auto errors = session.take_errors();
      if (errors.empty()) {
        return fail(console, "Could not clear the cache; see the log for the reason.", describe(record(false)));
      }
      Json answer = describe(record(false, errors.back()));
      return finish(console, answer);
    }
    // Reached only when the cache was really cleared; a failure returns earlier and leaves the
    // store's icons alone.
    session.store().forget_icons();
  }
  Json answer = describe(record(true));
  return finish(
      console, answer,
      "Cache: " + format_bytes(answer["bytes"].get<std::uint64_t>()) + " in " + json_text(answer["path"]) + "\n");
}

int cmd_relocate(const Invocation& in, Console& console) {
  // A folder typed at a prompt is meant from the folder the prompt is in.
  std::string folder = in.positional[0];
  // A blank folder is passed on unchanged for the engine to judge. Otherwise it is made absolute:
  // "tools" typed in /srv becomes /srv/tools.
  if (!trim(folder).empty()) {
    folder = path_utf8(std::filesystem::absolute(utf8_path(trim(folder))));
  }
  Session session(in, console);
  auto& engine = session.engine();
  engine.check_running_processes();
  if (in.has("--plan")) {
    Json answer = record(true);
    answer["plan"] = engine.relocation_plan(folder);
    return finish(console, answer, plan_text(answer["plan"]));
  }
  // The parser lets exactly one of the three options through and --plan has returned above, so
  // without --move it must be --switch.
  std::string mode = in.has("--move") ? "move" : "switch";
  Task task = engine.relocate(folder, mode);
  Json report;
  try {
    report = wait_for_task(console, task, "the " + mode);
  } catch (const relocate::Refused& e) {
    // A refusal has not been told yet, so fail() tells it; the handler below only records its
    // error.
    return fail(console, e.what());
  } catch (const std::exception& e) {
    // The engine has told its sentence ("Could not change the install folder: ...").
    console.end_progress();
    return finish(console, record(false, e.what()));
  }
  console.end_progress();
  Json answer = record(true);
  answer["report"] = report;
  std::string text = "Install folder is now " + json_text(report.value("new", Json())) + " (" +
                     std::to_string(report.value("apps", Json::array()).size()) + " tools)\n";
  // Leftover folders do not make the move a failure: `ok` stays true and the text names them.
  for (const auto& leftover : report.value("leftovers", Json::array())) {
    text += "Could not delete " + json_text(leftover) + "\n";
  }
  return finish(console, answer, text);
}

int cmd_logs(const Invocation& in, Console& console) {
  auto file = logs::log_path();
  // Without an offset this gives the end of the log, together with the offset at which a later
  // read goes on.
  Json answer = logs::read(std::nullopt, file);
  if (answer.contains("error")) {
    std::string error = json_text(answer["error"]);
    answer["ok"] = false;
    return fail(console, error, answer);
  }
  answer["ok"] = true;
  answer["error"] = nullptr;
  if (!in.has("--follow")) {
    return finish(console, answer, log_entries_text(answer["entries"]));
  }
  console.print(log_entries_text(answer["entries"]));
  auto offset = answer["offset"].get<std::uint64_t>();
  // Since the loop sleeps between reads, a Ctrl+C takes effect after at most about one step.
  while (!interrupted()) {
    std::this_thread::sleep_for(WAIT_STEP);
    Json more = logs::read(offset, file);
    if (more.contains("error")) {
      return fail(console, json_text(more["error"]));
    }
    // Only a notice: the entries that came with this read are still printed, and its offset
    // replaces the old one.
    if (more.value("reset", false)) {
      console.tell("(the log was rotated or cleared)");
    }
    console.print(log_entries_text(more["entries"]));
    // Carrying the offset on makes the next round ask only for what has been added since.
    offset = more["offset"].get<std::uint64_t>();
  }
  // Ctrl+C is the normal way to end following, so it counts as success.
  return EXIT_OK;
}

int cmd_report(const Invocation& in, Console& console) {
  Session session(in, console);
  auto& engine = session.engine();
  auto tool = in.value("--tool");
  if (tool) {
    // A function rather than a value, because it is asked again after the fetch. A tool that is
    // already known needs no fetch at all.
    auto known = [&] { return engine.is_installed(*tool) || listed(engine, *tool); };
    // The cached catalogue may be older than the tool; the server has the last word.
    if (!known() && !(session.fetch_catalogue() && known())) {
      return fail(console, *tool + " is neither in the catalogue nor installed.");
    }
  }
  std::optional<std::string> version = tool ? engine.report_tool_version(*tool) : std::nullopt;
  // The three values can be dereferenced because the parser refuses a report without them.
  Json result = feedback::submit(engine.http(), engine.server_url(), engine.app_version(), Json(*in.value("--type")),
                                 Json(*in.value("--title")), Json(*in.value("--description")), tool, version);
  if (result.value("ok", false)) {
    result["error"] = nullptr;
    return finish(console, result, "Report sent.\n");
  }
  // A failure comes in two forms: `errors` with a message for each field, told one by one and
  // joined into `error`, or a single `error`, handled at the end.
  if (result.contains("errors")) {
    std::vector<std::string> messages;
    for (const auto& [field, message] : result["errors"].items()) {
      messages.push_back(json_text(message));
      console.tell(json_text(message));
    }
    result["error"] = join(messages, " ");
    return finish(console, result);
  }
  return fail(console, json_text(result.value("error", Json("The report was not sent"))), result);
}

// The launcher's own update: what the window does when its user accepts one, with the installer
// run silently. This program ends right after starting it; the installer waits for that.
int cmd_self_update(const Invocation& in, Console& console) {
  Session session(in, console);
  auto& engine = session.engine();
  Json answer = record(false);
  answer["current"] = engine.app_version();
  // `latest` and `installer` are null from the start, so every answer has these keys and shows how
  // far the update got.
  answer["latest"] = nullptr;
  answer["installer"] = nullptr;
  if (!session.fetch_catalogue()) {
    return fail(console, session.fetch_error(), answer);
  }
  // No release means that nothing newer is offered, which is a success with `installer` left null.
  std::optional<Json> release = session.launcher_update();
  if (!release) {
    answer["ok"] = true;
    return finish(console, answer, "Plivek Launcher " + engine.app_version() + " is up to date.\n");
  }
  std::string latest = field_text(*release, "latest_version");
  answer["latest"] = latest;
  session.take_errors();
  Json installer;
  try {
    // If this throws, `installer` stays null, and the test for a string below treats that like any
    // other result without a path.
    installer = wait_for_task(console, engine.install_launcher_update(*release), "the launcher update");
  } catch (const std::exception& e) {
    engine.log().error(std::string("Launcher update failed: ") + e.what());
  }
  console.end_progress();
  if (!installer.is_string()) {
    // The engine has told its sentence ("Launcher update failed: ..."); nothing was started.
    auto errors = session.take_errors();
    if (errors.empty()) {
      return fail(console, "Launcher update failed", answer);
    }
    answer["error"] = errors.back();
    return finish(console, answer);
  }
  std::string path = installer.get<std::string>();
  try {
    start_launcher_installer(engine.tool_processes(), utf8_path(path), InstallerRun::silent);
  } catch (const std::exception& e) {
    std::string message = std::string("Launcher update failed: ") + e.what();
    engine.log().error(message);
    return fail(console, message, answer);
  }
  engine.log().info("Started the launcher's installer " + path);
  answer["ok"] = true;
  // Set only after the installer has started, so a path in the answer means that it was launched.
  answer["installer"] = path;
  return finish(console, answer,
                "Installing Plivek Launcher " + latest + " (" + path + "); it finishes once this program has ended.\n");
}

using Command = int (*)(const Invocation&, Console&);

// The names must match the table in arguments.cpp: a command that parses but is missing here makes
// at() throw in run() and ends as a failure.
const std::map<std::string, Command>& commands() {
  static const std::map<std::string, Command> table = {
      {"list", cmd_list},         {"info", cmd_info},     {"check", cmd_check},
      {"install", cmd_install},   {"update", cmd_update}, {"uninstall", cmd_uninstall},
      {"adopt", cmd_adopt},       {"forget", cmd_forget}, {"launch", cmd_launch},
      {"stop", cmd_stop},         {"args", cmd_args},     {"server", cmd_server},
      {"interval", cmd_interval}, {"cache", cmd_cache},   {"relocate", cmd_relocate},
      {"logs", cmd_logs},         {"report", cmd_report}, {"self-update", cmd_self_update},
  };
  return table;
}

int usage_error(const UsageError& error, bool json) {
  std::string help = error.command.empty() ? "plivek --help" : "plivek " + error.command + " --help";
  Console console(json, false);
  console.tell("plivek: " + std::string(error.what()) + "\nTry '" + help + "'.");
  if (json) {
    console.print_json(record(false, std::string(error.what())));
  }
  // Returned directly, since finish() would turn the failed record into EXIT_FAILED and a usage
  // error has a status of its own.
  return EXIT_USAGE;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  platform::prepare_console();
  Invocation in;
  try {
    in = parse_arguments(args);
    // Help is tested before the version, so a command line with both gets the help.
    if (in.help) {
      std::string text = in.command.empty() ? program_help() : command_help(in.command);
      Console console(in.json, false);
      if (in.json) {
        Json answer = record(true);
        answer["help"] = text;
        console.print_json(answer);
      } else {
        console.print(text);
      }
      return EXIT_OK;
    }
    if (in.version) {
      Console console(in.json, false);
      if (in.json) {
        Json answer = record(true);
        answer["version"] = build::app_version();
        console.print_json(answer);
      } else {
        console.print(std::string("plivek ") + build::app_version() + "\n");
      }
      return EXIT_OK;
    }
    // The options that name places are checked before any command touches a file.
    run_places(in);
  } catch (const UsageError& e) {
    // If parsing threw, `in` was never assigned and its `json` is still false, so the raw
    // arguments are searched instead.
    return usage_error(e, json_requested(args));
  }

  Console console(in.json, platform::is_terminal(platform::StandardStream::error));
  // The log file keeps every record; standard error is for what the user is told.
  app_logger().set_echo_to_stderr(false);
  // Has to come before the handler runs, because the wait and follow loops learn of a Ctrl+C only
  // by asking interrupted().
  catch_interrupts();
  try {
    return commands().at(in.command)(in, console);
  } catch (const std::exception& e) {
    // Catches what a handler did not deal with itself, so that even then the user gets a sentence,
    // --json gets a record and the status is EXIT_FAILED.
    app_logger().error("plivek " + in.command + " failed: " + e.what());
    return fail(console, "plivek " + in.command + " failed: " + e.what());
  }
}

}  // namespace plivek::cli
