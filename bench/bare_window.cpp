// The yardstick of the launcher window's cost: the least a WebKitGTK program does to show the same
// three pages. Three windows of the launcher's sizes and kinds, one web process for the three views
// (as the launcher has), the pages from a scheme of its own over the built pages' folder, and the
// same page bridge: the injected call function over a script message handler with reply, answered
// at once on the GUI thread, `get_state` with a snapshot read from a file and every other call with
// null. No engine, no threads of its own, no dock or tray.
//
//   bench_bare_window PAGES_DIR SNAPSHOT_FILE
//
// With PLIVEK_TIMING_MARKS=1 it writes the launcher's marks to standard error: "[mark] first_call
// <page address> <ns>" when a page's first call arrives (CLOCK_MONOTONIC). Commands on standard
// input, one a line:
//   push <event> <json>   runs "window.plivek && plivek.on(<event>, <json>)" in the three pages in the
//                         order main, dock, preview, each after the one before has run (the
//                         launcher's broadcast), then writes "[mark] push <start ns> <end ns>"
//   quit                  ends the program (so does the end of the input)
#include <gio/gio.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/gtk/bridge_script.h"

namespace {

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

bool marks_on() {
  const char* value = std::getenv("PLIVEK_TIMING_MARKS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

using plivek::host::gtk::BRIDGE_SCRIPT;  // the launcher's own, so that the pages call through the same path

struct View {
  std::string url;
  WebKitWebView* web = nullptr;
  bool called = false;
};

struct Bare {
  gchar* pages = nullptr;
  std::string snapshot;
  bool marks = false;
  std::array<View, 3> views;
  // The broadcast under way.
  std::string script;
  std::size_t next = 0;
  long long push_start = 0;
  std::vector<std::string> queued;  // commands that came during a broadcast
};

Bare bare;

const char* content_type(const std::string& path) {
  static const std::pair<const char*, const char*> TYPES[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},      {".woff2", "font/woff2"},    {".woff", "font/woff"},
      {".json", "application/json"}, {".ico", "image/x-icon"}};
  for (const auto& [suffix, type] : TYPES) {
    const std::size_t n = std::strlen(suffix);
    if (path.size() >= n && path.compare(path.size() - n, n, suffix) == 0) {
      return type;
    }
  }
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  char* path = g_uri_unescape_string(raw != nullptr ? raw : "", nullptr);
  GError* error = nullptr;
  if (path == nullptr || std::strstr(path, "..") != nullptr) {
    error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a page file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(path);
    return;
  }
  gchar* file = g_build_filename(bare.pages, path, nullptr);
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file, &contents, &length, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    GBytes* bytes = g_bytes_new_take(contents, length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_content_type(response, content_type(path));
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }
  g_free(file);
  g_free(path);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& view = *static_cast<View*>(data);
  if (bare.marks && !view.called) {
    view.called = true;
    std::fprintf(stderr, "[mark] first_call %s %lld\n", view.url.c_str(), monotonic_ns());
    std::fflush(stderr);
  }
  char* text = jsc_value_to_string(message);
  const bool state = std::strncmp(text, "[\"get_state\"", 12) == 0;
  g_free(text);
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), state ? bare.snapshot.c_str() : "null");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

void command(const std::string& line);

void push_next();

void pushed(GObject* web, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(web), result, &error);
  if (value != nullptr) {
    g_object_unref(value);
  } else {
    std::fprintf(stderr, "bench_bare_window: push failed: %s\n", error != nullptr ? error->message : "?");
    g_clear_error(&error);
  }
  push_next();
}

void push_next() {
  if (bare.next < bare.views.size()) {
    webkit_web_view_evaluate_javascript(bare.views[bare.next++].web, bare.script.c_str(), -1, nullptr, nullptr, nullptr,
                                        pushed, nullptr);
    return;
  }
  std::fprintf(stderr, "[mark] push %lld %lld\n", bare.push_start, monotonic_ns());
  std::fflush(stderr);
  bare.script.clear();
  while (bare.script.empty() && !bare.queued.empty()) {
    std::string line = bare.queued.front();
    bare.queued.erase(bare.queued.begin());
    command(line);
  }
}

void command(const std::string& line) {
  if (!bare.script.empty()) {
    bare.queued.push_back(line);
    return;
  }
  if (line == "quit") {
    gtk_main_quit();
  } else if (line.rfind("push ", 0) == 0) {
    const std::size_t space = line.find(' ', 5);
    if (space == std::string::npos) {
      std::fprintf(stderr, "bench_bare_window: push wants an event and its data\n");
      return;
    }
    bare.script = "window.plivek && plivek.on(\"" + line.substr(5, space - 5) + "\", " + line.substr(space + 1) + ")";
    bare.next = 0;
    bare.push_start = monotonic_ns();
    push_next();
  } else if (!line.empty()) {
    std::fprintf(stderr, "bench_bare_window: unknown command %s\n", line.c_str());
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* text = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_free(text);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (text != nullptr) {
    std::string line(text, length);
    g_free(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.pop_back();
    }
    command(line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_bare_window PAGES_DIR SNAPSHOT_FILE\n");
    return 2;
  }
  bare.pages = g_canonicalize_filename(argv[1], nullptr);
  bare.marks = marks_on();
  gchar* snapshot = nullptr;
  GError* error = nullptr;
  if (!g_file_get_contents(argv[2], &snapshot, nullptr, &error)) {
    std::fprintf(stderr, "bench_bare_window: %s\n", error->message);
    return 2;
  }
  bare.snapshot = snapshot;
  g_free(snapshot);

  // The launcher's own choices where they change the cost: no stored site data, the small cache
  // model, the page scheme secure and CORS-enabled so that module scripts load.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "plivek", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "plivek");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "plivek");

  struct Shape {
    const char* page;
    GtkWindowType type;
    GdkWindowTypeHint hint;
    int width, height;
    bool off_screen, focus;
  };
  const Shape shapes[] = {
      {"main", GTK_WINDOW_TOPLEVEL, GDK_WINDOW_TYPE_HINT_NORMAL, 1180, 760, false, true},
      {"dock", GTK_WINDOW_TOPLEVEL, GDK_WINDOW_TYPE_HINT_DOCK, 400, 56, true, false},
      {"preview", GTK_WINDOW_POPUP, GDK_WINDOW_TYPE_HINT_NORMAL, 300, 200, true, false},
  };
  WebKitWebView* first = nullptr;
  for (std::size_t i = 0; i < bare.views.size(); ++i) {
    const Shape& shape = shapes[i];
    View& view = bare.views[i];
    view.url = std::string("plivek://app/") + shape.page + ".html";
    GtkWidget* window = gtk_window_new(shape.type);
    gtk_window_set_title(GTK_WINDOW(window), shape.page);
    gtk_window_set_type_hint(GTK_WINDOW(window), shape.hint);
    gtk_window_set_default_size(GTK_WINDOW(window), shape.width, shape.height);
    if (shape.type == GTK_WINDOW_POPUP) {
      gtk_window_resize(GTK_WINDOW(window), shape.width, shape.height);
    }
    if (shape.off_screen) {
      gtk_window_move(GTK_WINDOW(window), -12000, -12000);
    }
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), !shape.focus);
    gtk_window_set_accept_focus(GTK_WINDOW(window), shape.focus);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, visual);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-with-reply-received::plivek", G_CALLBACK(on_message), &view);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "plivek", nullptr);
    view.web = first != nullptr ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first,
                                                               "user-content-manager", content, nullptr))
                                : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                               "user-content-manager", content, nullptr));
    g_object_unref(content);
    first = first != nullptr ? first : view.web;
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view.web, &clear);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view.web));
    webkit_web_view_load_uri(view.web, view.url.c_str());
    gtk_widget_show_all(window);
  }

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
