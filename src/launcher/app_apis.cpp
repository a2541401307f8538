/*
 * Builds the tables of calls that the main, dock and preview pages can make. An entry takes the
 * page's JSON argument list, checks what it uses through the `*_arg` helpers, passes the work to
 * the engine, store, config, dock or preview that the Backend holds, and answers in JSON, with
 * null when there is nothing to tell. A wrong argument leaves as a BadArgument exception, while
 * refusals such as invalid launch arguments or a bad server address come back as {ok: false,
 * error}. Entries that need the Backend hold it by reference, so it must outlive the tables. Some
 * entries block until a task ends, which the bridge threads allow.
 */
#include "launcher/app_apis.h"

#include <chrono>
#include <stdexcept>

#include "base/bare_name.h"
#include "base/text.h"
#include "launcher/app.h"
#include "launcher/feedback.h"
#include "launcher/launch_args.h"
#include "launcher/logs.h"
#include "launcher/relocate.h"
#include "launcher/repository.h"
#include "launcher/window_drag.h"
#include "platform/file_manager.h"

namespace plivek {

namespace {

using namespace std::chrono_literals;

// The time-out messages of check_updates and set_server_url spell out "30 seconds", so they must
// change together with this value.
constexpr auto CALL_WAIT_LIMIT = 30s;
constexpr LogicalSize MAIN_MIN_SIZE{MAIN_MIN_WIDTH, MAIN_MIN_HEIGHT};

// A call the page made wrongly; what() names the argument.
class BadArgument : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A missing argument, or `args` that is no list, reads as null, so callers can't tell "left out"
// from an explicit null. The result refers into `args` or to the shared null and must not outlive
// `args`.
const Json& arg(const Json& args, size_t index) {
  static const Json none;
  return args.is_array() && args.size() > index ? args[index] : none;
}

// `index` counts from 0 and the message from 1: index 0 gives "argument 1".
std::string ordinal(size_t index) { return "argument " + std::to_string(index + 1); }

// The limit counts bytes, not characters, so a text with non-ASCII letters reaches it sooner. A
// text of exactly `max` bytes passes.
std::string text_arg(const Json& args, size_t index, size_t max = PAGE_TEXT_MAX) {
  const Json& value = arg(args, index);
  if (!value.is_string()) {
    throw BadArgument(ordinal(index) + " must be a text");
  }
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > max) {
    throw BadArgument(ordinal(index) + " is longer than " + std::to_string(max) + " bytes");
  }
  return text;
}

// A tool name is also a folder name under the install folder: only a bare file name passes.
std::string name_arg(const Json& args, size_t index) {
  // The length is bounded before is_bare looks at the name, and a name that is not a text already
  // fails here.
  std::string name = text_arg(args, index, TOOL_NAME_MAX);
  if (!BareName::is_bare(name)) {
    throw BadArgument(ordinal(index) + " is not a tool name");
  }
  return name;
}

// Null, a missing argument and "" all mean "no tool". Anything else has to pass name_arg, so a
// number or a path throws instead of counting as none.
std::optional<std::string> optional_name_arg(const Json& args, size_t index) {
  const Json& value = arg(args, index);
  if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
    return std::nullopt;
  }
  return name_arg(args, index);
}

// Lenient on purpose of the page's loose values: 0 is false, other numbers are true, and null or a
// missing argument is false. Texts throw, even "true".
bool bool_arg(const Json& args, size_t index) {
  const Json& value = arg(args, index);
  if (value.is_boolean()) {
    return value.get<bool>();
  }
  if (value.is_number()) {
    return value.get<double>() != 0;
  }
  if (value.is_null()) {
    return false;
  }
  throw BadArgument(ordinal(index) + " must be true or false");
}

// Takes JSON numbers alone; a numeric text such as "12" throws, unlike in set_check_interval.
double number_arg(const Json& args, size_t index) {
  const Json& value = arg(args, index);
  if (!value.is_number()) {
    throw BadArgument(ordinal(index) + " must be a number");
  }
  return value.get<double>();
}

// Zero passes, negative numbers do not. A number stored as floating point is refused even when its
// value is whole.
platform::WindowId handle_arg(const Json& args, size_t index) {
  const Json& value = arg(args, index);
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0) {
    throw BadArgument(ordinal(index) + " must be a window handle");
  }
  return value.get<platform::WindowId>();
}

std::string edge_arg(const Json& args, size_t index) {
  std::string edge = text_arg(args, index, 16);
  if (!is_edge(edge)) {
    throw BadArgument(ordinal(index) + " must be top, bottom, left or right");
  }
  return edge;
}

// Checked launch arguments: {ok, args, argv} or {ok: false, error, args, argv: []}.
Json checked_args(const std::string& text, std::string* normalised) {
  try {
    std::string valid = launch_args::validate(text);
    // `normalised` may be null when the caller wants just the answer. It is written after
    // validation succeeded, so on a refusal the caller's string keeps its old value and must not
    // be used.
    if (normalised) {
      *normalised = valid;
    }
    return Json::object({{"ok", true}, {"args", valid}, {"argv", launch_args::split(valid)}});
  } catch (const launch_args::InvalidLaunchArgs& e) {
    // The refused text goes back as it was typed, whereas a success returns the validated form,
    // which may differ from the input.
    return Json::object({{"ok", false}, {"error", e.what()}, {"args", text}, {"argv", Json::array()}});
  }
}

// Queues the task and clears the card when it ends, however it ends.
bool track(Backend& backend, const std::string& name, std::optional<UpdateManager::Task> task) {
  // No task means that nothing was queued: the page gets false and task_done is not called from
  // here.
  if (!task) {
    return false;
  }
  // The callback ignores the task's outcome, so a failed task clears the card too. It may run
  // after this call has returned, hence the copy of `name`. The true returned below means
  // "queued", not "succeeded".
  task->then([&backend, name](const UpdateManager::Task&) { backend.task_done(name); });
  return true;
}

// The lambda keeps the bare pointer, so `key` must live as long as the table; the callers pass the
// constants MAIN, DOCK and PREVIEW.
void add_common(host::PageApi& api, Backend& backend, const char* key) {
  api["get_state"] = [&backend, key](const Json&) { return backend.get_state(key); };
}

// `tool_version` stays null when no tool is given or the engine reports no version for it.
// report_issue builds its report from the same context and relies on that null.
Json report_context(Backend& backend, const std::optional<std::string>& tool) {
  UpdateManager& engine = backend.engine();
  Json version;
  if (tool) {
    if (auto found = engine.report_tool_version(*tool)) {
      version = *found;
    }
  }
  return Json::object(
      {{"tool", tool ? Json(*tool) : Json()},
       {"tool_version", version},
       {"types", Json::array({"Bug Report", "Feature Suggestion", "Other"})},
       {"limits", Json::object({{"title", feedback::TITLE_MAX}, {"description", feedback::DESCRIPTION_MAX}})},
       {"system", feedback::system_info(engine.app_version())},
       {"server", engine.server_url()}});
}

// Stores the outcome before pushing, so that the diagnostics sent to the main page already contain
// it.
void store_drag_outcome(Backend& backend, const char* field, const std::string& outcome) {
  backend.set_diag_field("main", field, outcome);
  backend.push_diag();
}

}  // namespace

host::PageApi main_api(Backend& b) {
  host::PageApi api;
  add_common(api, b, MAIN);
  // Catalogue and tools.
  api["launch"] = [&b](const Json& a) -> Json { return b.store().launch(name_arg(a, 0)); };
  api["launch_args"] = [&b](const Json& a) -> Json {
    std::string saved = b.config().get_launch_args(name_arg(a, 0));
    return Json::object({{"ok", true}, {"args", saved}, {"argv", launch_args::split(saved)}});
  };
  api["preview_launch_args"] = [](const Json& a) -> Json { return checked_args(text_arg(a, 0), nullptr); };
  // Name and text are both checked before the config is touched, so a refusal leaves the saved
  // arguments as they were. The page gets the normalised text back, while the config receives its
  // to_ini form.
  api["set_launch_args"] = [&b](const Json& a) -> Json {
    std::string name = name_arg(a, 0);
    std::string normalised;
    Json answer = checked_args(text_arg(a, 1), &normalised);
    if (answer["ok"] == true) {
      b.config().set_launch_args(name, launch_args::to_ini(normalised));
    }
    return answer;
  };
  api["install"] = [&b](const Json& a) -> Json {
    std::string name = name_arg(a, 0);
    return track(b, name, b.engine().install_app(name));
  };
  api["uninstall"] = [&b](const Json& a) -> Json {
    std::string name = name_arg(a, 0);
    return track(b, name, b.engine().uninstall_app(name));
  };
  // Unlike install and uninstall, adopt and forget finish within the call. There is no task to
  // hang a callback on, so they call task_done themselves, also when the engine answered false.
  api["adopt"] = [&b](const Json& a) -> Json {
    std::string name = name_arg(a, 0);
    bool ok = b.engine().adopt_app(name);
    b.task_done(name);
    return ok;
  };
  api["forget"] = [&b](const Json& a) -> Json {
    std::string name = name_arg(a, 0);
    bool ok = b.engine().forget_app(name);
    b.task_done(name);
    return ok;
  };
  api["stop"] = [&b](const Json& a) -> Json {
    b.engine().terminate_app(name_arg(a, 0));
    return nullptr;
  };
  // A slow server and a failed fetch look different to the page: running out of time throws,
  // whereas a task that ended with an error gives false. Giving up ends the wait here but does not
  // cancel the task.
  api["check_updates"] = [&b](const Json&) -> Json {
    auto task = b.engine().fetch_server_index();
    if (!task.wait_for(CALL_WAIT_LIMIT)) {
      throw std::runtime_error("The server did not answer within 30 seconds");
    }
    try {
      return task.get() == true;
    } catch (const std::exception&) {
      return false;
    }
  };
  api["icon_target"] = [&b](const Json& a) -> Json { return b.engine().icon_target(name_arg(a, 0)); };
  api["upload_icon"] = [&b](const Json& a) -> Json {
    std::string name = name_arg(a, 0);
    Json result = b.engine().upload_icon(name);
    // An answer without "ok" counts as a failure. The tool's remembered icon is dropped before the
    // refresh, so that the refreshed list need not show the old picture.
    if (result.value("ok", false)) {
      b.store().forget_icons({name});
      b.refresh_apps();
    }
    return result;
  };
  api["cache_info"] = [&b](const Json&) -> Json {
    return Json::object({{"bytes", b.engine().get_cache_size()}, {"path", path_utf8(b.engine().cache_dir())}});
  };
  // Called without names, forget_icons is not limited to one tool as it is in upload_icon. It runs
  // whether or not the cache could be cleared.
  api["clear_cache"] = [&b](const Json&) -> Json {
    bool ok = b.engine().clear_cache();
    b.store().forget_icons();
    return ok;
  };
  // The main page learns the new state from the return value; the dock did not ask, so its list is
  // pushed.
  api["toggle_favorite"] = [&b](const Json& a) -> Json {
    bool favorite = b.store().toggle_favorite(name_arg(a, 0));
    b.push_dock("apps", b.dock_apps());
    return favorite;
  };
  api["readme"] = [&b](const Json& a) -> Json { return b.store().readme_html(name_arg(a, 0)); };
  api["set_theme"] = [&b](const Json& a) -> Json {
    b.set_theme(text_arg(a, 0, 64));
    return nullptr;
  };

  // Repository server and the launcher's own update.
  api["repo_settings"] = [&b](const Json&) -> Json { return b.engine().repository_settings(); };
  api["test_server_url"] = [&b](const Json& a) -> Json { return b.engine().probe_server(text_arg(a, 0, 2048)); };
  // There are three outcomes. An address the engine refuses gives {ok: false}; running out of time
  // throws, with the address already saved; otherwise ok is true and `online` tells whether the
  // fetch worked. So ok with online false means a stored address whose server could not be read.
  api["set_server_url"] = [&b](const Json& a) -> Json {
    UpdateManager& engine = b.engine();
    UpdateManager::Task task;
    try {
      task = engine.update_server_url(text_arg(a, 0, 2048));
    } catch (const ServerUrlError& e) {
      return Json::object({{"ok", false}, {"error", e.what()}});
    }
    if (!task.wait_for(CALL_WAIT_LIMIT)) {
      throw std::runtime_error("The server did not answer within 30 seconds; the new address is saved");
    }
    bool online = false;
    try {
      online = task.get() == true;
    } catch (const std::exception&) {
      online = false;
    }
    // Built after the task has ended, so the app count and the settings reflect the new address.
    return Json::object({{"ok", true},
                         {"online", online},
                         {"apps", engine.server_apps()->size()},
                         {"settings", engine.repository_settings()}});
  };
  api["set_check_interval"] = [&b](const Json& a) -> Json {
    const Json& value = arg(a, 0);
    double seconds = 0;
    if (value.is_number()) {
      seconds = value.get<double>();
    } else if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      try {
        size_t used = 0;
        seconds = std::stod(text, &used);
        // std::stod stops at the first character it can't use, so the whole text must have been
        // consumed: "60s" gives used 2 against size 3 and is refused.
        if (used != text.size()) {
          throw BadArgument("argument 1 must be a number");
        }
      } catch (const std::logic_error&) {
        // std::stod throws invalid_argument or out_of_range, both logic errors. The BadArgument
        // thrown just above is one as well, so it is caught here and replaced by an equal one.
        throw BadArgument("argument 1 must be a number");
      }
    } else {
      throw BadArgument("argument 1 must be a number");
    }
    // The range is tested before the cast because converting a double that does not fit an int is
    // undefined. NaN fails both comparisons and ends up as 0.
    int whole = seconds >= -1e9 && seconds <= 1e9 ? static_cast<int>(seconds) : 0;
    bool allowed = false;
    for (int choice : CHECK_INTERVALS) {
      // Comparing with `seconds` as well keeps fractions out: 60.5 is cut to 60 but does not equal
      // 60. It also stops NaN or a huge number from passing as the 0 it was turned into.
      allowed = allowed || (choice == whole && choice == seconds);
    }
    if (!allowed) {
      // A whole number is shown without a decimal part, so a refused 61.0 reads "61s". Other
      // values are shown as the page sent them.
      std::string shown = seconds == whole ? std::to_string(whole) : json_text(value);
      return Json::object({{"ok", false}, {"error", "Unsupported interval: " + shown + "s"}});
    }
    // The choice is saved, then given to the running engine, and the settings are read last so
    // that the answer carries the new interval.
    b.config().set_check_interval(whole);
    b.engine().update_check_interval(whole);
    return Json::object({{"ok", true}, {"settings", b.engine().repository_settings()}});
  };
  api["install_launcher_update"] = [&b](const Json&) -> Json {
    // Works on its own copy of the record, so a dismissal arriving meanwhile does not pull it
    // away. False tells the page that no update is pending.
    auto record = b.pending_launcher_update();
    if (!record) {
      return false;
    }
    b.engine().install_launcher_update(*record);
    return true;
  };
  api["dismiss_launcher_update"] = [&b](const Json&) -> Json {
    b.set_pending_launcher_update(std::nullopt);
    return nullptr;
  };

  // Start at login.
  api["autostart_state"] = [&b](const Json&) -> Json { return b.autostart().state(); };
  // A missing second flag reads as false, as bool_arg treats null.
  api["set_autostart"] = [&b](const Json& a) -> Json { return b.autostart().set(bool_arg(a, 0), bool_arg(a, 1)); };
  api["open_startup_settings"] = [&b](const Json&) -> Json {
    // `shell_open` may be unset, and calling an empty std::function would throw. The address is
    // the Windows settings page for startup apps.
    if (b.services().shell_open) {
      b.services().shell_open("ms-settings:startupapps");
    }
    return nullptr;
  };

  // Install folder.
  api["install_folder"] = [&b](const Json&) -> Json {
    return Json::object({{"path", path_utf8(b.engine().install_path())}, {"apps", b.engine().local_apps()->size()}});
  };
  // Null stands both for "no main window" and for "no folder chosen"; the page can't tell them
  // apart.
  api["pick_install_folder"] = [&b](const Json&) -> Json {
    host::Window* main_window = b.window(MAIN);
    if (main_window == nullptr) {
      return nullptr;
    }
    auto chosen = main_window->pick_folder(b.engine().install_path());
    return chosen ? Json(path_utf8(*chosen)) : Json();
  };
  api["relocation_plan"] = [&b](const Json& a) -> Json { return b.engine().relocation_plan(text_arg(a, 0, 4096)); };
  api["relocate"] = [&b](const Json& a) -> Json {
    std::string folder = text_arg(a, 0, 4096);
    std::string mode = text_arg(a, 1, 16);
    // The mode is checked before the task starts, so a misspelt one can't set off any work on the
    // folder.
    if (mode != "move" && mode != "switch") {
      throw BadArgument("argument 2 must be move or switch");
    }
    auto task = b.engine().relocate(folder, mode);
    try {
      // get() waits without a limit, unlike the server calls: the page's call stays open until the
      // relocation has ended.
      return Json::object({{"ok", true}, {"report", task.get()}});
    } catch (const relocate::Refused& e) {
      // A refusal may carry no text. The page then still gets a reason made from the mode, for
      // example "cannot move".
      std::string reason = e.what();
      return Json::object({{"ok", false}, {"error", reason.empty() ? "cannot " + mode : reason}});
    } catch (const std::exception& e) {
      return Json::object({{"ok", false}, {"error", e.what()}});
    }
  };
  api["open_install_folder"] = [&b](const Json&) -> Json {
    platform::open_in_file_manager(b.engine().install_path());
    return nullptr;
  };

  // Logs and issue reports.
  api["read_logs"] = [](const Json& a) -> Json {
    // Null or a missing offset is passed on as "no offset", which is not the same as offset 0.
    // Negative and fractional numbers throw.
    const Json& offset = arg(a, 0);
    if (offset.is_null()) {
      return logs::read(std::nullopt);
    }
    if (!offset.is_number_integer() || offset.get<std::int64_t>() < 0) {
      throw BadArgument("argument 1 must be an offset or null");
    }
    return logs::read(offset.get<std::uint64_t>());
  };
  api["clear_logs"] = [](const Json&) -> Json { return logs::clear(); };
  api["open_log_folder"] = [](const Json&) -> Json {
    logs::open_folder();
    return nullptr;
  };
  api["report_context"] = [&b](const Json& a) -> Json { return report_context(b, optional_name_arg(a, 0)); };
  api["report_issue"] = [&b](const Json& a) -> Json {
    std::optional<std::string> tool = optional_name_arg(a, 0);
    // Reusing report_context sends the same version that the page was shown for this tool, unless
    // it changed in between. A null version becomes an empty optional.
    Json context = report_context(b, tool);
    std::optional<std::string> version;
    if (context["tool_version"].is_string()) {
      version = context["tool_version"].get<std::string>();
    }
    // The report's own rules judge the fields; only their size is bounded here.
    for (size_t i = 1; i <= 3; ++i) {
      // The type is tested first because get_ref throws on a value that is not a text. Values of
      // other types pass this loop and are left to feedback::submit. Index 1 is reported as
      // "argument 2", as the tool is argument 1.
      if (arg(a, i).is_string() && arg(a, i).get_ref<const std::string&>().size() > PAGE_TEXT_MAX) {
        throw BadArgument(ordinal(i) + " is longer than " + std::to_string(PAGE_TEXT_MAX) + " bytes");
      }
    }
    return feedback::submit(b.engine().http(), b.engine().server_url(), b.engine().app_version(), arg(a, 1), arg(a, 2),
                            arg(a, 3), tool, version);
  };

  // Preferences.
  api["set_close_to_tray"] = [&b](const Json& a) -> Json {
    b.config().set_close_to_tray(bool_arg(a, 0));
    // Answers with the value read back from the config, not with the argument, so the page shows
    // what is really stored.
    return b.config().get_close_to_tray();
  };
  api["set_dock_auto_hide"] = [&b](const Json& a) -> Json {
    b.dock().set_auto_hide(bool_arg(a, 0));
    b.push_dock_prefs();
    return nullptr;
  };
  api["set_dock_edge"] = [&b](const Json& a) -> Json {
    // The new edge is set before the preferences are pushed, so the dock page receives the new
    // one, and the dock is revealed last, when it already belongs to that edge.
    b.dock().set_edge(edge_arg(a, 0));
    b.push_dock_prefs();
    b.dock().reveal();
    return nullptr;
  };

  // The main window's own controls.
  api["win_minimize"] = [&b](const Json&) -> Json {
    b.services().placement->minimize(b.hwnd(MAIN));
    return nullptr;
  };
  api["win_toggle_maximize"] = [&b](const Json&) -> Json {
    return b.services().placement->toggle_maximize(b.hwnd(MAIN));
  };
  api["win_is_maximized"] = [&b](const Json&) -> Json { return b.services().placement->is_maximized(b.hwnd(MAIN)); };
  api["win_close"] = [&b](const Json&) -> Json {
    b.request_close();
    return nullptr;
  };
  api["win_begin_move"] = [&b](const Json&) -> Json {
    const BackendServices& s = b.services();
    // The drag object lives for this one call and borrows the services, so no drag state carries
    // over to the next move.
    WindowDrag drag(*s.screens, *s.placement, *s.chrome);
    store_drag_outcome(b, "drag_path", drag.begin_native_move(b.hwnd(MAIN), MAIN_MIN_SIZE));
    return nullptr;
  };
  api["win_begin_resize"] = [&b](const Json& a) -> Json {
    std::string edge = text_arg(a, 0, 32);
    const BackendServices& s = b.services();
    WindowDrag drag(*s.screens, *s.placement, *s.chrome);
    // The edge is added to the recorded outcome, so a resize from "left" is stored as the outcome
    // followed by " (left)".
    store_drag_outcome(b, "resize_path",
                       drag.begin_native_resize(b.hwnd(MAIN), edge, MAIN_MIN_SIZE) + " (" + edge + ")");
    return nullptr;
  };
  api["switch_to_dock"] = [&b](const Json&) -> Json {
    b.switch_to_mini_mode();
    return nullptr;
  };
  return api;
}

namespace {

// The ids 1 to 3 are those that run_menu_choice acts on, and context_menu checks the same range; a
// new entry needs all three places changed. The close entry appears just while the tool is
// running.
std::vector<platform::MenuItem> tool_menu(Backend& b, const std::string& name) {
  std::vector<platform::MenuItem> items;
  items.push_back({1, "Launch new instance of " + name, 0});
  if (b.engine().is_running(name)) {
    items.push_back({2, "Close all instances", 0});
  }
  items.push_back({0, "", 0});
  items.push_back({3, b.prefs().is_favorite(name) ? "Unfavorite" : "Favorite", 0});
  return items;
}

// Ids start at 10 to stay apart from those of tool_menu. The snap entries 20 to 23 must keep the
// order of EDGES, because run_menu_choice turns the id into an index.
std::vector<platform::MenuItem> dock_menu(bool auto_hide, const std::string& edge) {
  auto checked = [](bool on) { return on ? platform::MENU_CHECKED : 0u; };
  return {{10, "Open Launcher", 0},
          {0, "", 0},
          {11, "Auto-hide dock", checked(auto_hide)},
          {0, "", 0},
          {20, "Snap to top", checked(edge == "top")},
          {21, "Snap to bottom", checked(edge == "bottom")},
          {22, "Snap to left", checked(edge == "left")},
          {23, "Snap to right", checked(edge == "right")},
          {0, "", 0},
          {99, "Quit Plivek Launcher", 0}};
}

// For choices 1 to 3 `name` must be set, as it is dereferenced without a test; context_menu
// ensures this. `auto_hide` is the value the menu was drawn with.
void run_menu_choice(Backend& b, std::uint32_t choice, const std::optional<std::string>& name, bool auto_hide) {
  switch (choice) {
    case 1:
      b.store().launch(*name);
      b.rescan_soon();
      break;
    case 2:
      b.store().stop(*name);
      b.rescan_soon();
      break;
    case 3:
      b.store().toggle_favorite(*name);
      // The choice comes from a native menu, so neither page has a return value to learn from, and
      // both get a new list.
      b.push_dock("apps", b.dock_apps());
      b.push(MAIN, "apps", b.store().apps());
      break;
    case 10:
      b.show_main();
      break;
    case 11:
      // Inverts the state that the check mark showed, so the user gets the opposite of what was
      // displayed even if the setting changed while the menu was open.
      b.dock().set_auto_hide(!auto_hide);
      b.push_dock_prefs();
      break;
    case 20:
    case 21:
    case 22:
    case 23:
      // Choice 22, "Snap to left", takes EDGES[2], so "left" has to stand at index 2.
      b.dock().set_edge(std::string(EDGES[choice - 20]));
      b.push_dock_prefs();
      break;
    case 99:
      b.quit();
      break;
    default:
      break;
  }
}

}  // namespace

host::PageApi dock_api(Backend& b) {
  host::PageApi api;
  add_common(api, b, DOCK);
  api["click"] = [&b](const Json& a) -> Json {
    std::string result = b.store().click(name_arg(a, 0));
    b.rescan_soon();
    platform::WindowId dock = b.hwnd(DOCK);
    // Without the test for 0, a dock whose handle was not found would count as in front whenever
    // foreground_window also gives 0. The check follows the click, so it records the focus the
    // click left behind.
    bool in_front = dock != 0 && b.services().desktop->foreground_window() == dock;
    b.set_diag_field("focus", "dock_became_foreground", in_front);
    b.push_diag();
    return result;
  };
  api["hover"] = [&b](const Json& a) -> Json {
    std::string name = name_arg(a, 0);
    const Json& rect = arg(a, 1);
    if (!rect.is_object()) {
      throw BadArgument("argument 2 must be the icon's rectangle");
    }
    // A tool without windows has nothing to preview. Hiding is scheduled instead, or the preview
    // of the icon hovered before would stay up beside the wrong one.
    if (!b.store().windows_of(name).empty()) {
      b.preview().show(name, rect);
    } else {
      b.preview().schedule_hide(SCHEDULE_HIDE_ON_EMPTY_HOVER);
    }
    return nullptr;
  };
  api["hover_end"] = [&b](const Json&) -> Json {
    b.preview().schedule_hide(SCHEDULE_HIDE_ON_HOVER_END);
    return nullptr;
  };
  api["resize"] = [&b](const Json& a) -> Json {
    b.dock().set_content_length(number_arg(a, 0));
    return nullptr;
  };
  api["begin_drag"] = [&b](const Json&) -> Json {
    b.dock().begin_drag();
    return nullptr;
  };
  api["open_main"] = [&b](const Json&) -> Json {
    b.show_main();
    return nullptr;
  };
  api["context_menu"] = [&b](const Json& a) -> Json {
    std::optional<std::string> name = optional_name_arg(a, 0);
    double x = number_arg(a, 1);
    double y = number_arg(a, 2);
    platform::WindowId dock = b.hwnd(DOCK);
    platform::Rect at = b.services().placement->rect(dock);
    double scale = b.scale(dock);
    // The page gives x and y relative to the dock in its own units, while the menu needs physical
    // screen coordinates. If the dock's left is 100 and to_physical(x, scale) gives 60, the menu
    // opens at 160.
    platform::Point point{at.left + to_physical(x, scale), at.top + to_physical(y, scale)};
    // Read once, so that the check mark and the later toggle in run_menu_choice work from the same
    // value.
    bool auto_hide = b.dock().auto_hide();
    auto items = name ? tool_menu(b, *name) : dock_menu(auto_hide, b.dock().edge());
    std::uint32_t choice = 0;
    // The dock stays suspended while the menu is open. Both ways out, a choice and an exception,
    // must lift this, or the dock would remain suspended; it is lifted before the choice runs,
    // since the choice may itself change the dock.
    b.dock().set_suspended(true);
    try {
      choice = b.services().chrome->popup_menu(dock, items, point, b.is_dark());
    } catch (...) {
      b.dock().set_suspended(false);
      throw;
    }
    b.dock().set_suspended(false);
    // A tool's menu offers only 1 to 3, the dock's only the others.
    bool fits = name ? choice >= 1 && choice <= 3 : choice >= 10;
    // A choice of 0 fits neither range, so nothing runs. For the tool ids this test also
    // guarantees that `name` holds a value.
    if (fits) {
      run_menu_choice(b, choice, name, auto_hide);
    }
    return nullptr;
  };
  return api;
}

host::PageApi preview_api(Backend& b) {
  host::PageApi api;
  add_common(api, b, PREVIEW);
  api["layout"] = [&b](const Json& a) -> Json {
    // The token is checked for being an integer and handed on unchanged with the boxes; what the
    // single boxes contain is not checked here.
    const Json& token = arg(a, 0);
    const Json& boxes = arg(a, 1);
    if (!token.is_number_integer()) {
      throw BadArgument("argument 1 must be the render token");
    }
    if (!boxes.is_array()) {
      throw BadArgument("argument 2 must be a list of boxes");
    }
    b.preview().layout(token, boxes);
    return nullptr;
  };
  // Entering the preview cancels the hide that the dock's hover_end scheduled, so the pointer can
  // travel from the icon to the preview without losing it, provided it arrives before the delay is
  // over. Leaving schedules the hide again.
  api["enter"] = [&b](const Json&) -> Json {
    b.preview().cancel_hide();
    return nullptr;
  };
  api["leave"] = [&b](const Json&) -> Json {
    b.preview().schedule_hide(SCHEDULE_HIDE_ON_LEAVE);
    return nullptr;
  };
  api["activate"] = [&b](const Json& a) -> Json {
    b.preview().activate(handle_arg(a, 0));
    return nullptr;
  };
  api["close_window"] = [&b](const Json& a) -> Json {
    b.preview().close_window(handle_arg(a, 0));
    // Closing a window can change which tools are running, so a rescan follows; activating one
    // does not need it.
    b.rescan_soon();
    return nullptr;
  };
  return api;
}

}  // namespace plivek
