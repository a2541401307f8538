/*
 * Runs the GTK side of the host: a web context the windows share, the loop that drives them, and
 * the handler that answers page requests from disk. The constructor prepares the context before a
 * window can exist; create_window then builds windows on the GUI thread, and run blocks until quit
 * or the end of the last window stops the loop. Other threads hand work over through run_on_gui,
 * which does not wait for it, or call_on_gui, which does. The mutex guards the window list and the
 * live count.
 */
#include "host/gtk/gtk_host.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "base/callback_guard.h"
#include "host/page_files.h"

namespace plivek::host {

std::unique_ptr<Host> Host::create(const HostOptions& options) { return std::make_unique<gtk::GtkHost>(options); }

namespace gtk {

namespace {

constexpr const char* PAGE_SCHEME = "plivek";

struct GuiJob {
  std::function<void()> work;
};

gboolean run_gui_job(gpointer data) {
  auto* job = static_cast<GuiJob*>(data);
  guard_callback("a GUI job", [job] { job->work(); });
  // Any other answer would keep the source in the loop and run the same job again.
  return G_SOURCE_REMOVE;
}

// GLib calls this when it is done with the job, so the job is freed even if its source is dropped
// before it ran.
void delete_gui_job(gpointer data) { delete static_cast<GuiJob*>(data); }

void make_private_folder(const std::filesystem::path& folder) {
  if (folder.empty()) {
    return;
  }
  std::error_code error;
  // A folder that already exists is no error here, so later starts pass as well.
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw HostError("cannot create the web view's data folder " + folder.string() + ": " + error.message());
  }
  ::chmod(folder.c_str(), 0700);
}

}  // namespace

GtkHost::GtkHost(const HostOptions& options)
    : _options(options), _gui_thread(std::this_thread::get_id()), _calls([this](std::function<void()> work) {
        run_on_gui(std::move(work));
        // The work is handed to GLib without a way to refuse it, so the answer is the same each
        // time.
        return true;
      }) {
  if (!gtk_init_check(nullptr, nullptr)) {
    throw HostError("cannot open the display; is DISPLAY set?");
  }
  std::error_code error;
  // Made absolute once, so that a later change of the working directory does not move the pages.
  _pages_root = std::filesystem::absolute(options.pages_dir, error);
  make_private_folder(options.data_dir);
  if (options.private_mode) {
    _data = webkit_website_data_manager_new_ephemeral();
  } else {
    const auto data = (options.data_dir / "data").string();
    const auto cache = (options.data_dir / "cache").string();
    _data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                     data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  }
  _context = webkit_web_context_new_with_website_data_manager(_data);
  // Three small local pages: no page cache or large memory cache to fill.
  webkit_web_context_set_cache_model(_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Registered before any window is built, so the first page load already finds its handler.
  webkit_web_context_register_uri_scheme(_context, PAGE_SCHEME, &GtkHost::serve_page, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(_context);
  // Module scripts are fetched in CORS mode, which a custom scheme only supports once declared.
  webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME);

  if (options.automation) {
    webkit_web_context_set_automation_allowed(_context, TRUE);
    g_signal_connect(_context, "automation-started", G_CALLBACK(&GtkHost::on_automation_started), this);
  }

  _settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(_settings, options.debug);
  webkit_settings_set_enable_write_console_messages_to_stdout(_settings, options.debug);
  webkit_settings_set_javascript_can_open_windows_automatically(_settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(_settings, FALSE);

  // A single thread, so the windows' event handlers run one at a time.
  _events = std::make_unique<ThreadPool>(1, "host_events");
  _bridge = std::make_unique<ThreadPool>(BRIDGE_THREADS, "bridge");
}

GtkHost::~GtkHost() {
  quit();
  // The pools go before the windows: a bridge job holds a reference to an operation inside its
  // window's call table.
  _bridge.reset();
  _events.reset();
  // Destroying a widget calls back into window_gone, which takes the lock: no lock here. The loop is
  // over, so nothing else touches the list.
  for (auto& window : _windows) {
    if (!window->destroyed() && on_gui_thread()) {
      window->destroy();
    }
  }
  _windows.clear();
  g_clear_object(&_settings);
  g_clear_object(&_context);
  g_clear_object(&_data);
  if (_loop != nullptr) {
    g_main_loop_unref(_loop);
  }
}

Window& GtkHost::create_window(const WindowOptions& options, PageApi api) {
  auto window = std::make_unique<GtkWindowHost>(*this, options, std::move(api));
  // Taken before the pointer moves into the list. The window itself stays where it is on the heap,
  // so the reference outlives any growth of the vector.
  GtkWindowHost& made = *window;
  call_on_gui([&] {
    WebKitWebView* related = nullptr;
    {
      // Held only for the search; the window is built without the lock. Destroyed windows stay in
      // the list with a null view, so they are skipped.
      std::lock_guard lock(_mutex);
      for (auto& other : _windows) {
        if (!other->destroyed()) {
          related = other->view();
          break;
        }
      }
    }
    made.build(related);
    // Listed and counted only after build has returned: if it throws, neither the list nor the
    // count has changed.
    std::lock_guard lock(_mutex);
    _windows.push_back(std::move(window));
    ++_live;
  });
  return made;
}

void GtkHost::window_gone() {
  bool last = false;
  {
    std::lock_guard lock(_mutex);
    // The count falls while the window stays listed. With two windows, the first to go takes it
    // from 2 to 1 and the loop runs on; the second takes it to 0 and ends it.
    last = --_live == 0;
  }
  if (last) {
    quit();
  }
}

void GtkHost::run(std::function<void()> on_started) {
  if (!on_gui_thread()) {
    throw HostError("the GUI loop must run on the thread that created the host");
  }
  _loop = g_main_loop_new(nullptr, FALSE);
  if (_calls.ended()) {
    return;
  }
  StartUp started(std::move(on_started));
  run_on_gui(started.starter());
  g_main_loop_run(_loop);
  // From here on call_on_gui throws for other threads, which would otherwise wait for a loop that
  // no longer runs.
  _calls.end();
  started.finish();
}

void GtkHost::quit() {
  // The destructor calls quit again after a finished run; there is nothing left to stop then.
  if (_calls.ended()) {
    return;
  }
  // Sent to the GUI thread because quit may come from any thread, while _loop is set and used
  // there. It is null until run has made it.
  run_on_gui([this] {
    if (_loop != nullptr) {
      g_main_loop_quit(_loop);
    }
  });
}

void GtkHost::run_on_gui(std::function<void()> work) {
  // g_main_context_invoke runs at once when called on the thread that owns the default context.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &run_gui_job, new GuiJob{std::move(work)}, &delete_gui_job);
}

void GtkHost::call_on_gui(const std::function<void()>& work) {
  // Waiting here for the GUI thread would block the very thread that has to do the work.
  if (on_gui_thread()) {
    work();
    return;
  }
  _calls.call(work);
}

void GtkHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "plivek-launcher");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkHost::on_automation_view), self);
}

// The driver's first browsing context is the first window (the main one); the others are reached
// through its window handles, since all views are controlled by the session.
WebKitWebView* GtkHost::on_automation_view(WebKitAutomationSession*, gpointer self) {
  auto& host = *static_cast<GtkHost*>(self);
  std::lock_guard lock(host._mutex);
  for (auto& window : host._windows) {
    if (!window->destroyed()) {
      return window->view();
    }
  }
  return nullptr;
}

// Each way through the handler finishes the request once, with a response or an error; a request
// left unfinished would keep the page waiting.
void GtkHost::serve_page(WebKitURISchemeRequest* request, gpointer self) {
  guard_callback("the page scheme's handler", [&] {
    auto& host = *static_cast<GtkHost*>(self);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    auto fail = [&](const std::string& why) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s: %s", why.c_str(), uri.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    };
    if (uri.rfind(PAGE_SCHEME_URL, 0) != 0) {
      fail("not a page address");
      return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // Unescaped before the lookup, so that "my%20page.html" finds the file "my page.html". A
    // broken escape such as "%zz" gives null and is refused below.
    char* path = g_uri_unescape_string(raw_path != nullptr ? raw_path : "", nullptr);
    if (path == nullptr) {
      fail("malformed page address");
      return;
    }
    auto file = resolve_page_file(host._pages_root, path);
    g_free(path);
    if (!file) {
      fail("no such page file");
      return;
    }
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(file->c_str(), &contents, &length, &error)) {
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The bytes take over the file's buffer, so it is not freed here. Stream and response each
    // hold their own reference to what they read from, which is why the three can be released at
    // the end while WebKit may still be reading.
    GBytes* bytes = g_bytes_new_take(contents, length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    const std::string type = page_content_type(*file);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  });
}

}  // namespace gtk
}  // namespace plivek::host
