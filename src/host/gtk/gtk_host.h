// The host on GTK 3 and WebKitGTK 4.1. Private to src/host/gtk.
//
// Every GTK and WebKit object is created, used and released on the GUI thread. Other threads reach
// them only through `GtkHost::post` / `call_on_gui`; what they share with the GUI thread is guarded
// by the lock named beside it.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/thread_pool.h"
#include "host/completion.h"
#include "host/gui_loop.h"
#include "host/page_window.h"
#include "host/webview_host.h"

namespace plivek::host::gtk {

class GtkHost;

class GtkWindowHost final : public PageWindow {
 public:
  GtkWindowHost(GtkHost& host, WindowOptions options, PageApi api);
  ~GtkWindowHost() override;

  std::uint64_t native_handle() const override { return _xid.load(); }
  void show() override;
  void hide() override;
  void destroy() override;
  void allow_activation() override { _activation_allowed.store(true); }
  Json evaluate(const std::string& script) override;
  std::optional<std::filesystem::path> pick_folder(const std::filesystem::path& start) override;

  // GUI thread: builds the window and starts loading its page; `related` shares its web process.
  void build(WebKitWebView* related);
  WebKitWebView* view() const { return _view; }

 private:
  bool quiet() const { return !options().takes_focus || (options().hidden && !_activation_allowed.load()); }
  void show_on_gui();

  // GUI thread callbacks.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);
  static gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self);
  void raise_drop();
  bool own_page(const std::string& uri) const;

  GtkHost& _host;
  const PageApi _api;  // read by bridge threads; never changed after construction

  // GUI thread only.
  GtkWidget* _window = nullptr;
  WebKitWebView* _view = nullptr;
  WebKitUserContentManager* _content = nullptr;
  GdkDragContext* _drag = nullptr;  // the drag whose file list `_drag_uris` holds
  std::vector<std::string> _drag_uris;
  bool _drag_has_uris = false;
  bool _drop_waiting = false;  // dropped before its file list arrived
  std::string _origin;         // scheme://host[:port] of the window's own pages
  bool _show_on_load = false;  // made visible, shown when its page has loaded

  std::atomic<std::uint64_t> _xid{0};
  std::atomic<bool> _activation_allowed{false};
  std::atomic<bool> _called{false};  // the page made its first call (for the timing mark)
};

class GtkHost final : public Host {
 public:
  explicit GtkHost(const HostOptions& options);
  ~GtkHost() override;

  Window& create_window(const WindowOptions& options, PageApi api) override;
  void run(std::function<void()> on_started) override;
  void quit() override;
  void run_on_gui(std::function<void()> work) override;
  bool on_gui_thread() const override { return std::this_thread::get_id() == _gui_thread; }

  // Runs `work` on the GUI thread and waits for it (inline on that thread). Throws HostError when the
  // loop has ended, or with what `work` threw.
  void call_on_gui(const std::function<void()>& work);
  // The calls other threads wait for on the GUI thread.
  GuiCalls& calls() { return _calls; }

  const HostOptions& options() const { return _options; }
  WebKitWebContext* context() const { return _context; }
  WebKitSettings* settings() const { return _settings; }
  ThreadPool& bridge() { return *_bridge; }
  ThreadPool& events() { return *_events; }
  // GUI thread: a window's widget is gone; the last one ends the loop.
  void window_gone();

 private:
  static void serve_page(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);

  const HostOptions _options;
  const std::thread::id _gui_thread;
  std::filesystem::path _pages_root;
  WebKitWebsiteDataManager* _data = nullptr;
  WebKitWebContext* _context = nullptr;
  WebKitSettings* _settings = nullptr;
  GMainLoop* _loop = nullptr;

  GuiCalls _calls;

  std::mutex _mutex;  // guards the members below
  std::vector<std::unique_ptr<GtkWindowHost>> _windows;
  int _live = 0;

  // Declared last so that they stop, and their jobs end, before the windows they call go.
  std::unique_ptr<ThreadPool> _events;
  std::unique_ptr<ThreadPool> _bridge;
};

}  // namespace plivek::host::gtk
