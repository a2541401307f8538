#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "base/callback_guard.h"
#include "base/timing_marks.h"
#include "host/gtk/bridge_script.h"
#include "host/gtk/gtk_host.h"
#include "host/page_files.h"

namespace plivek::host::gtk {

namespace {

constexpr const char* MESSAGE_HANDLER = "plivek";

bool parse_colour(const std::optional<std::string>& text, GdkRGBA& colour) {
  return text && gdk_rgba_parse(&colour, text->c_str());
}

// Hands a link to the desktop's handler for it; only web and mail addresses, never files or other
// schemes, which would open or run whatever the page named.
void open_externally(GtkWidget* parent, const std::string& uri) {
  char* scheme = g_uri_parse_scheme(uri.c_str());
  const std::string kind = scheme != nullptr ? scheme : "";
  g_free(scheme);
  if (kind != "http" && kind != "https" && kind != "mailto") {
    std::fprintf(stderr, "[host] link not opened (scheme \"%s\" is not handed out): %s\n", kind.c_str(), uri.c_str());
    return;
  }
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(GTK_WINDOW(parent), uri.c_str(), GDK_CURRENT_TIME, &error)) {
    std::fprintf(stderr, "[host] cannot open %s: %s\n", uri.c_str(), error->message);
    g_error_free(error);
  }
}

}  // namespace

GtkWindowHost::GtkWindowHost(GtkHost& host, WindowOptions options, PageApi api)
    : PageWindow(std::move(options), host.events()),
      _host(host),
      _api(std::move(api)),
      _origin(origin_of(this->options().url)) {}

GtkWindowHost::~GtkWindowHost() { g_clear_object(&_content); }

void GtkWindowHost::build(WebKitWebView* related) {
  const auto& o = options();
  _window = gtk_window_new(o.kind == WindowKind::popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(_window);
  gtk_window_set_title(window, o.title.c_str());
  if (o.kind == WindowKind::dock) {
    // The type must be on the window before it is mapped, or the window manager treats it as normal.
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DOCK);
  }
  gtk_window_set_default_size(window, o.width, o.height);
  if (o.kind == WindowKind::popup) {
    gtk_window_resize(window, o.width, o.height);
  }
  if (o.x && o.y) {
    gtk_window_move(window, *o.x, *o.y);
  }
  if (o.min_width > 0 || o.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = o.min_width;
    geometry.min_height = o.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, !o.frameless);
  gtk_window_set_keep_above(window, o.on_top);
  gtk_window_set_accept_focus(window, o.takes_focus);
  gtk_window_set_focus_on_map(window, o.takes_focus && !o.hidden);
  if (o.transparent) {
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(_window));
    if (visual != nullptr) {
      gtk_widget_set_visual(_window, visual);
    }
  }
  if (o.transparent || o.background) {
    gtk_widget_set_app_paintable(_window, TRUE);
    g_signal_connect(_window, "draw", G_CALLBACK(&GtkWindowHost::on_draw), this);
  }
  if (!_host.options().icon.empty()) {
    GError* error = nullptr;
    if (!gtk_window_set_icon_from_file(window, _host.options().icon.c_str(), &error)) {
      std::fprintf(stderr, "[host] window icon %s not used: %s\n", _host.options().icon.c_str(), error->message);
      g_error_free(error);
    }
  }

  _content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(_content, script);
  webkit_user_script_unref(script);
  g_signal_connect(_content, "script-message-with-reply-received::plivek", G_CALLBACK(&GtkWindowHost::on_page_call),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(_content, MESSAGE_HANDLER, nullptr);

  // A related view shares the first view's web process: one process for all windows. It also takes
  // the first view's automation control, which cannot be given to it apart.
  if (related != nullptr) {
    _view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                         _content, "settings", _host.settings(), nullptr));
  } else {
    _view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", _host.context(), "user-content-manager",
                                         _content, "settings", _host.settings(), "is-controlled-by-automation",
                                         _host.options().automation, nullptr));
  }
  GdkRGBA colour{};
  if (o.transparent) {
    colour = GdkRGBA{0, 0, 0, 0};
    webkit_web_view_set_background_color(_view, &colour);
  } else if (parse_colour(o.background, colour)) {
    webkit_web_view_set_background_color(_view, &colour);
  }
  g_signal_connect(_view, "load-changed", G_CALLBACK(&GtkWindowHost::on_load_changed), this);
  g_signal_connect(_view, "decide-policy", G_CALLBACK(&GtkWindowHost::on_decide_policy), this);
  g_signal_connect(_view, "context-menu", G_CALLBACK(&GtkWindowHost::on_context_menu), this);
  g_signal_connect(_view, "drag-data-received", G_CALLBACK(&GtkWindowHost::on_drag_data), this);
  g_signal_connect(_view, "drag-drop", G_CALLBACK(&GtkWindowHost::on_drag_drop), this);
  gtk_container_add(GTK_CONTAINER(_window), GTK_WIDGET(_view));
  gtk_widget_show(GTK_WIDGET(_view));

  g_signal_connect(_window, "delete-event", G_CALLBACK(&GtkWindowHost::on_delete), this);
  g_signal_connect(_window, "destroy", G_CALLBACK(&GtkWindowHost::on_destroy), this);
  g_signal_connect(_window, "window-state-event", G_CALLBACK(&GtkWindowHost::on_state), this);

  // Realized now so that the native handle exists even for a window that stays hidden.
  gtk_widget_realize(_window);
  GdkWindow* native = gtk_widget_get_window(_window);
  if (!o.resizable) {
    // Not by the user, but still by the program: size hints (min = max) would stop both.
    gdk_window_set_functions(native, static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_RESIZE | GDK_FUNC_MAXIMIZE));
  }
  if (GDK_IS_X11_WINDOW(native)) {
    _xid.store(GDK_WINDOW_XID(native));
  }

  webkit_web_view_load_uri(_view, o.url.c_str());
  // Shown once its page has loaded, not before: a web view drawn while its page still loads holds
  // the GUI loop up to half a second for the web process's first frame, and the web process waits
  // for that same loop to serve the page's files (seen: the main page's first call 500 ms late in
  // most starts, also when shown at the page's commit).
  _show_on_load = !o.hidden;
}

void GtkWindowHost::show_on_gui() {
  _show_on_load = false;
  if (_window == nullptr || destroyed()) {
    return;
  }
  GtkWindow* window = GTK_WINDOW(_window);
  if (quiet()) {
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_widget_show(_window);
  } else {
    gtk_window_set_focus_on_map(window, TRUE);
    // With no input event of ours to date the request, the window manager would take it for focus
    // stealing; the server's current time says it is fresh. The window's own user time goes first:
    // a window created hidden carries 0 there, which means "never focus me".
    GdkWindow* native = gtk_widget_get_window(_window);
    guint32 now = GDK_CURRENT_TIME;
    if (native != nullptr && GDK_IS_X11_WINDOW(native)) {
      now = gdk_x11_get_server_time(native);
      gdk_x11_window_set_user_time(native, now);
    }
    gtk_window_present_with_time(window, now);
  }
}

void GtkWindowHost::show() {
  _host.call_on_gui([this] { show_on_gui(); });
}

void GtkWindowHost::hide() {
  _host.call_on_gui([this] {
    _show_on_load = false;
    if (_window != nullptr && !destroyed()) {
      gtk_widget_hide(_window);
    }
  });
}

void GtkWindowHost::destroy() {
  if (destroyed()) {
    return;
  }
  _host.call_on_gui([this] {
    if (_window != nullptr && !destroyed()) {
      gtk_widget_destroy(_window);
    }
  });
}

namespace {

struct Evaluation {
  std::shared_ptr<Completion> completion;
};

void evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  guard_callback("a script's answer", [&] {
    std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value == nullptr) {
      evaluation->completion->fail(error != nullptr ? error->message : "the script failed");
      g_clear_error(&error);
      return;
    }
    // The page gave JSON text (see evaluate); undefined stands for what JSON cannot carry.
    Json json = nullptr;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      try {
        json = parse_json(text);
      } catch (const std::exception& e) {
        g_free(text);
        g_object_unref(value);
        evaluation->completion->fail(std::string("the script's value is not JSON: ") + e.what());
        return;
      }
      g_free(text);
    }
    g_object_unref(value);
    evaluation->completion->finish(std::move(json));
  });
}

}  // namespace

Json GtkWindowHost::evaluate(const std::string& script) {
  if (_host.on_gui_thread()) {
#ifndef NDEBUG
    std::fprintf(stderr, "[host] evaluate called on the GUI thread, which it would wait for: %s\n", script.c_str());
    std::abort();
#endif
    throw HostError("evaluate called on the GUI thread");
  }
  // Turned into JSON text in the page: a value carried across as an object loses its key order.
  std::string wrapped = "JSON.stringify((" + script + "\n))";
  return await(_host.calls(), [this, wrapped = std::move(wrapped)](const std::shared_ptr<Completion>& completion) {
    if (destroyed()) {
      completion->fail(gone_text());
      return;
    }
    webkit_web_view_evaluate_javascript(_view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr,
                                        nullptr, &evaluated, new Evaluation{completion});
  });
}

gboolean GtkWindowHost::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<GtkWindowHost*>(self);
  // A failure keeps the window: closing is what cannot be undone.
  return guard_callback("the closing handler", TRUE, [&window] { return window.may_close() ? FALSE : TRUE; });
}

void GtkWindowHost::on_destroy(GtkWidget*, gpointer self) {
  guard_callback("the window's destroy handler", [&] {
    auto& window = *static_cast<GtkWindowHost*>(self);
    window._xid.store(0);
    window.window_ended();
    window._window = nullptr;
    window._view = nullptr;
    window._drag = nullptr;
    window._host.window_gone();
  });
}

gboolean GtkWindowHost::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  return guard_callback("the window-state handler", FALSE, [&]() -> gboolean {
    auto& window = *static_cast<GtkWindowHost*>(self);
    if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
      window.maximized_changed((event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    }
    return FALSE;
  });
}

gboolean GtkWindowHost::on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
  return guard_callback("the draw handler", FALSE, [&]() -> gboolean {
    auto& window = *static_cast<GtkWindowHost*>(self);
    GdkRGBA colour{0, 0, 0, 0};
    parse_colour(window.options().background, colour);
    cairo_save(cr);
    cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
  });
}

void GtkWindowHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  guard_callback("the load handler", [&] {
    auto& window = *static_cast<GtkWindowHost*>(self);
    // A load never shows a window the program keeps hidden; one it made visible is shown once its
    // page has loaded (or failed to).
    if (event == WEBKIT_LOAD_FINISHED && window._show_on_load) {
      window.show_on_gui();
    }
    if (event == WEBKIT_LOAD_FINISHED) {
      window.page_loaded();
    }
  });
}

bool GtkWindowHost::own_page(const std::string& uri) const {
  if (uri.rfind(PAGE_SCHEME_URL, 0) == 0) {
    return true;
  }
  return _origin != "plivek://app" && origin_of(uri) == _origin && uri.size() > _origin.size() &&
         uri[_origin.size()] == '/';
}

gboolean GtkWindowHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) {
  // Neither TRUE nor FALSE: the check failed, and then nothing is let through.
  constexpr gboolean CHECK_FAILED = 2;
  gboolean handled = guard_callback("the navigation policy", CHECK_FAILED, [&]() -> gboolean {
    auto& window = *static_cast<GtkWindowHost*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Something the view cannot show would become a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (window.own_page(uri) || uri == "about:blank")) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    // Only what the user clicked goes to the browser; a page's script cannot open programs by itself.
    if (webkit_navigation_action_is_user_gesture(action)) {
      open_externally(window._window, uri);
    }
    return TRUE;
  });
  if (handled == CHECK_FAILED) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return handled;
}

gboolean GtkWindowHost::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                        gpointer self) {
  return guard_callback("the context-menu handler", TRUE, [&]() -> gboolean {
    return static_cast<GtkWindowHost*>(self)->_host.options().debug ? FALSE : TRUE;
  });
}

gboolean GtkWindowHost::on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  return guard_callback("a page call", FALSE, [&]() -> gboolean {
    auto& window = *static_cast<GtkWindowHost*>(self);
    if (timing_marks_on() && !window._called.exchange(true)) {
      timing_mark("first_call " + window.options().url + " " + std::to_string(steady_ns()));
    }
    auto reject = [reply](const std::string& why) {
      webkit_script_message_reply_return_error_message(reply, why.c_str());
    };
    if (!jsc_value_is_string(message)) {
      reject("malformed call: not JSON text");
      return TRUE;
    }
    char* text = jsc_value_to_string(message);
    Json call;
    try {
      call = parse_json(text);
    } catch (const std::exception& e) {
      g_free(text);
      reject(std::string("malformed call: ") + e.what());
      return TRUE;
    }
    g_free(text);
    if (!call.is_array() || call.size() != 2 || !call[0].is_string() || !call[1].is_array()) {
      reject("malformed call: expected [name, [arguments...]]");
      return TRUE;
    }
    std::string name = call[0].get<std::string>();
    auto operation = window._api.find(name);
    if (operation == window._api.end()) {
      reject("unknown operation: " + name);
      return TRUE;
    }
    // The reply and the context it answers in are held until the bridge thread's answer is back.
    webkit_script_message_reply_ref(reply);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    GtkHost& host = window._host;
    const Operation& run = operation->second;
    host.bridge().submit([&host, &run, name, args = std::move(call[1]), reply, context] {
      std::string answer;
      std::optional<std::string> error;
      try {
        answer = dump_json(run(args), -1);
      } catch (const std::exception& e) {
        error = e.what();
      } catch (...) {
        error = name + " failed";
      }
      host.run_on_gui([reply, context, answer = std::move(answer), error = std::move(error)] {
        if (error) {
          webkit_script_message_reply_return_error_message(reply, error->c_str());
        } else {
          JSCValue* value = jsc_value_new_string(context, answer.c_str());
          webkit_script_message_reply_return_value(reply, value);
          g_object_unref(value);
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
      return true;
    });
    return TRUE;
  });
}

void GtkWindowHost::on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                                 gpointer self) {
  guard_callback("the drag-data handler", [&] {
    auto& window = *static_cast<GtkWindowHost*>(self);
    GdkAtom target = gtk_selection_data_get_target(data);
    char* target_name = gdk_atom_name(target);
    const bool uri_list = target_name != nullptr && std::string(target_name) == "text/uri-list";
    g_free(target_name);
    if (!uri_list) {
      return;
    }
    if (window._drag != context) {
      window._drag = context;
      window._drop_waiting = false;
    }
    window._drag_uris.clear();
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
      window._drag_uris.emplace_back(*uri);
    }
    g_strfreev(uris);
    window._drag_has_uris = true;
    if (window._drop_waiting) {
      window.raise_drop();
    }
  });
}

gboolean GtkWindowHost::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self) {
  return guard_callback("the drop handler", FALSE, [&]() -> gboolean {
    auto& window = *static_cast<GtkWindowHost*>(self);
    // Runs before the view's own handling, which then hands the drop to the page; the event thread's
    // handler is queued behind it and reaches the page after the page's drop handler.
    if (window._drag == context && window._drag_has_uris) {
      window.raise_drop();
    } else {
      window._drag = context;
      window._drag_has_uris = false;
      window._drop_waiting = true;
    }
    return FALSE;
  });
}

void GtkWindowHost::raise_drop() {
  Drop drop;
  drop.files = _drag_uris.size();
  for (const auto& uri : _drag_uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path != nullptr) {
      drop.paths.emplace_back(path);
      g_free(path);
    }
  }
  _drag = nullptr;
  _drag_uris.clear();
  _drag_has_uris = false;
  _drop_waiting = false;
  files_dropped(std::move(drop));
}

std::optional<std::filesystem::path> GtkWindowHost::pick_folder(const std::filesystem::path& start) {
  if (_host.on_gui_thread()) {
    throw HostError("pick_folder called on the GUI thread");
  }
  struct Picker {
    std::shared_ptr<Completion> completion;
  };
  Json answer = await(_host.calls(), [this, start](const std::shared_ptr<Completion>& completion) {
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new("Choose a folder", GTK_WINDOW(_window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                    "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    std::error_code error;
    if (!start.empty() && std::filesystem::is_directory(start, error)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    }
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* chooser, gint response, gpointer data) {
          guard_callback("the folder chooser's answer", [chooser, response, data] {
            auto* picker = static_cast<Picker*>(data);
            Json chosen = nullptr;
            if (response == GTK_RESPONSE_ACCEPT) {
              gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
              if (folder != nullptr) {
                chosen = std::string(folder);
                g_free(folder);
              }
            }
            picker->completion->finish(std::move(chosen));
            gtk_widget_destroy(GTK_WIDGET(chooser));
          });
        }),
        new Picker{completion}, [](gpointer data, GClosure*) { delete static_cast<Picker*>(data); }, GConnectFlags{});
    gtk_widget_show(dialog);
  });
  if (answer.is_string()) {
    return std::filesystem::path(answer.get<std::string>());
  }
  return std::nullopt;
}

}  // namespace plivek::host::gtk
