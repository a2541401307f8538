// The WebView2 host's COM side against an in-process fake of the engine: the environment, the
// controller, the web view, its settings and the event arguments the host reads. The fake answers
// the way the engine does (asynchronously, on the GUI thread); it cannot run script, so script
// results are the engine-side answers a test sets. The window program's own start without a
// runtime is tested with the program (tests/gui).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "host/webview2/webview2_host.h"
#include "platform/win32/wide.h"
#include "webview2_stubs.h"

namespace plivek::test::webview2 {
namespace {

using namespace plivek::host;
using namespace plivek::host::webview2;
using namespace std::chrono_literals;

// Runs jobs on the GUI thread's next messages, as the engine completes its calls.
std::mutex later_mutex;
std::deque<std::function<void()>> later_jobs;

void CALLBACK run_later(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  std::function<void()> job;
  {
    std::lock_guard lock(later_mutex);
    if (later_jobs.empty()) {
      return;
    }
    job = std::move(later_jobs.front());
    later_jobs.pop_front();
  }
  job();
}

void later(std::function<void()> job) {
  {
    std::lock_guard lock(later_mutex);
    later_jobs.push_back(std::move(job));
  }
  SetTimer(nullptr, 0, 0, &run_later);
}

LPWSTR co_string(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
  return copy;
}

// Reference counting for objects the test owns: the host's references never free them.
template <class Stub>
class Fake : public Stub {
 public:
  explicit Fake(std::vector<IID> iids) : _iids(std::move(iids)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    for (const IID& iid : _iids) {
      if (IsEqualIID(riid, iid)) {
        *out = static_cast<Stub*>(this);
        return S_OK;
      }
    }
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<Stub*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

 private:
  std::vector<IID> _iids;
};

struct FakeSettings : Fake<StubICoreWebView2Settings3> {
  FakeSettings() : Fake({IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3}) {}
  std::map<std::string, BOOL> values;
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return set("context_menus", v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set("dev_tools", v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set("status_bar", v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set("zoom", v); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return set("web_messages", v); }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override { return set("accelerators", v); }
  HRESULT set(const char* name, BOOL v) {
    values[name] = v;
    return S_OK;
  }
};

struct FakeView : Fake<StubICoreWebView2_3> {
  FakeView() : Fake({IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3}) {}
  FakeSettings settings;
  DWORD gui_thread = GetCurrentThreadId();

  std::mutex mutex;  // guards what other threads read
  std::condition_variable changed;
  std::wstring navigated, mapped_host, mapped_folder;
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND mapped_access{};
  std::vector<std::wstring> scripts_at_creation;
  std::vector<std::wstring> posted;  // PostWebMessageAsJson
  std::vector<std::wstring> executed;
  std::vector<bool> executed_on_gui;
  std::wstring script_answer = L"\"[true,null]\"";  // the engine's JSON for the script's value
  int reloads = 0;
  Com<ICoreWebView2WebMessageReceivedEventHandler> on_message;
  Com<ICoreWebView2NavigationStartingEventHandler> on_navigation;
  Com<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
  Com<ICoreWebView2NavigationCompletedEventHandler> on_completed;
  Com<ICoreWebView2ProcessFailedEventHandler> on_failed;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    *out = &settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    std::lock_guard lock(mutex);
    navigated = uri;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    std::lock_guard lock(mutex);
    ++reloads;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR host, LPCWSTR folder,
                                                              COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND access) override {
    mapped_host = host;
    mapped_folder = folder;
    mapped_access = access;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override {
    scripts_at_creation.emplace_back(script);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
    std::wstring answer;
    {
      std::lock_guard lock(mutex);
      executed.emplace_back(script);
      executed_on_gui.push_back(GetCurrentThreadId() == gui_thread);
      answer = script_answer;
    }
    auto keep = Com<ICoreWebView2ExecuteScriptCompletedHandler>::share(done);
    later([keep, answer] { keep->Invoke(S_OK, answer.c_str()); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    std::lock_guard lock(mutex);
    posted.emplace_back(json);
    changed.notify_all();
    return S_OK;
  }
  template <class H>
  static HRESULT keep(Com<H>& slot, H* handler, EventRegistrationToken* token) {
    slot = Com<H>::share(handler);
    token->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return keep(on_message, h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return keep(on_navigation, h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return keep(on_new_window, h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return keep(on_completed, h, t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return keep(on_failed, h, t);
  }

  // Waits for the host's n-th answer to the page.
  std::optional<std::wstring> answer(std::size_t n) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 10s, [&] { return posted.size() >= n; })) {
      return std::nullopt;
    }
    return posted[n - 1];
  }
};

struct FakeController : Fake<StubICoreWebView2Controller2> {
  FakeController() : Fake({IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2}) {}
  FakeView view;
  std::optional<COREWEBVIEW2_COLOR> background;
  bool closed = false;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    *out = &view;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
    background = colour;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed = true;
    return S_OK;
  }
};

struct FakeControllerOptions : Fake<StubICoreWebView2ControllerOptions> {
  FakeControllerOptions() : Fake({IID_ICoreWebView2ControllerOptions}) {}
  std::optional<BOOL> private_mode;
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL v) override {
    private_mode = v;
    return S_OK;
  }
};

// The environment hands out one controller per window, later, as the engine does. A runtime older
// than the controller options answers only the first interface.
struct FakeEnvironment : Fake<StubICoreWebView2Environment10> {
  explicit FakeEnvironment(bool with_options)
      : Fake(with_options ? std::vector<IID>{IID_ICoreWebView2Environment, IID_ICoreWebView2Environment10}
                          : std::vector<IID>{IID_ICoreWebView2Environment}) {}
  std::deque<FakeController> controllers;
  std::vector<HWND> parents;
  FakeControllerOptions options;
  std::vector<bool> with_options;  // per controller: made with the options object
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    return create(parent, done, false);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** out) override {
    *out = &options;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerWithOptions(HWND parent, ICoreWebView2ControllerOptions* given,
                                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    return given == &options ? create(parent, done, true) : E_INVALIDARG;
  }
  HRESULT create(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done, bool options_used) {
    parents.push_back(parent);
    with_options.push_back(options_used);
    FakeController* controller = &controllers.emplace_back();
    auto keep = Com<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(done);
    later([keep, controller] { keep->Invoke(S_OK, controller); });
    return S_OK;
  }
};

struct FakeFile : Fake<StubICoreWebView2File> {
  explicit FakeFile(std::wstring p) : Fake({IID_ICoreWebView2File}), path(std::move(p)) {}
  std::wstring path;
  HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* out) override {
    *out = co_string(path);
    return S_OK;
  }
};

// Something dragged that is not a file.
struct FakeOther : Fake<StubICoreWebView2ObjectCollectionView> {
  FakeOther() : Fake({}) {}
};

struct FakeObjects : Fake<StubICoreWebView2ObjectCollectionView> {
  FakeObjects() : Fake({IID_ICoreWebView2ObjectCollectionView}) {}
  std::vector<IUnknown*> items;
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* out) override {
    *out = static_cast<UINT32>(items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, IUnknown** out) override {
    *out = items.at(i);
    return S_OK;
  }
};

struct FakeMessage : Fake<StubICoreWebView2WebMessageReceivedEventArgs2> {
  FakeMessage(std::wstring s, std::wstring t)
      : Fake({IID_ICoreWebView2WebMessageReceivedEventArgs, IID_ICoreWebView2WebMessageReceivedEventArgs2}),
        source(std::move(s)),
        text(std::move(t)) {}
  std::wstring source, text;
  FakeObjects* objects = nullptr;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = co_string(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = co_string(text);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalObjects(ICoreWebView2ObjectCollectionView** out) override {
    *out = objects;
    return objects != nullptr ? S_OK : E_NOINTERFACE;
  }
};

struct FakeNavigation : Fake<StubICoreWebView2NavigationStartingEventArgs> {
  FakeNavigation(std::wstring u, BOOL user)
      : Fake({IID_ICoreWebView2NavigationStartingEventArgs}), uri(u), by_user(user) {}
  std::wstring uri;
  BOOL by_user;
  BOOL cancelled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_string(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = by_user;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancelled = v;
    return S_OK;
  }
};

struct FakeNewWindow : Fake<StubICoreWebView2NewWindowRequestedEventArgs> {
  FakeNewWindow(std::wstring u, BOOL user)
      : Fake({IID_ICoreWebView2NewWindowRequestedEventArgs}), uri(u), by_user(user) {}
  std::wstring uri;
  BOOL by_user;
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_string(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    *out = by_user;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v;
    return S_OK;
  }
};

struct FakeCompleted : Fake<StubICoreWebView2NavigationCompletedEventArgs> {
  FakeCompleted() : Fake({IID_ICoreWebView2NavigationCompletedEventArgs}) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
    *out = TRUE;
    return S_OK;
  }
};

struct FakeFailure : Fake<StubICoreWebView2ProcessFailedEventArgs> {
  explicit FakeFailure(COREWEBVIEW2_PROCESS_FAILED_KIND k) : Fake({IID_ICoreWebView2ProcessFailedEventArgs}), kind(k) {}
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind;
    return S_OK;
  }
};

const std::wstring PAGE = std::wstring(L"https://app.plivek/") + L"main.html";

// A host on the fake engine. `run` runs the body on the start thread while the GUI loop runs.
struct Rig {
  FakeEnvironment environment;
  std::mutex opened_mutex;
  std::vector<std::wstring> opened;
  std::atomic<int> environments{0};  // creations asked for
  std::unique_ptr<Host> host;

  explicit Rig(bool debug = false, bool with_options = true) : environment(with_options) {
    HostOptions options;
    options.pages_dir = std::filesystem::current_path();
    options.debug = debug;
    options.private_mode = true;
    Engine engine;
    engine.create_environment = [this](const std::wstring&,
                                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
      ++environments;
      auto keep = Com<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(done);
      later([this, keep] { keep->Invoke(S_OK, &environment); });
      return S_OK;
    };
    engine.open_external = [this](const std::wstring& url) {
      std::lock_guard lock(opened_mutex);
      opened.push_back(url);
    };
    host = create_host(options, std::move(engine));
  }
  WebView2Host& gui() { return static_cast<WebView2Host&>(*host); }
  FakeView& view(std::size_t i = 0) { return environment.controllers.at(i).view; }

  void run(const std::function<void()>& body) {
    host->run([&] {
      try {
        body();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the test body threw: " << e.what();
      }
      host->quit();
    });
  }
  // Raises an engine event on the GUI thread and waits until it was handled.
  void on_gui(const std::function<void()>& work) { gui().call_on_gui(work); }
  // Start thread: waits until `count` views are attached and have their handlers; the first one.
  FakeView& attached(std::size_t count = 1) {
    for (int i = 0; i < 1000; ++i) {
      bool ready = false;
      on_gui([&] {
        ready = environment.controllers.size() >= count && environment.controllers[count - 1].view.on_message;
      });
      if (ready) {
        return view();
      }
      std::this_thread::sleep_for(5ms);
    }
    throw std::runtime_error("the fake views were never attached");
  }
};

WindowOptions page_window(bool transparent = false) {
  WindowOptions options;
  options.title = "fake main";
  options.url = std::string(PAGE_SCHEME_URL) + "main.html";
  options.transparent = transparent;
  // Shown windows cost Wine seconds without a window manager; the quiet-window case shows its own.
  options.hidden = true;
  return options;
}

TEST(WebView2Host, PageAddressIsTheVirtualHostMappedToThePagesFolder) {
  EXPECT_STREQ(PAGE_SCHEME_URL, "https://app.plivek/");
}

TEST(WebView2Host, ConfiguresEachViewAndInjectsTheBridge) {
  // Private mode needs the controller options; an older runtime without them still gets a view.
  for (auto [debug, with_options] : {std::pair{false, true}, std::pair{true, false}}) {
    SCOPED_TRACE(debug ? "debug, no controller options" : "release, controller options");
    Rig rig(debug, with_options);
    Window& window = rig.host->create_window(page_window(true), {});
    rig.run([&] {
      // The controller arrives later; a script evaluated before it waits for it.
      window.evaluate("1");
    });
    ASSERT_EQ(rig.environment.controllers.size(), 1u);
    EXPECT_EQ(rig.environment.parents.at(0), reinterpret_cast<HWND>(window.native_handle()));
    EXPECT_EQ(rig.environment.with_options.at(0), with_options);
    if (with_options) {
      EXPECT_EQ(rig.environment.options.private_mode, std::optional<BOOL>(TRUE));
    }
    FakeController& controller = rig.environment.controllers.at(0);
    FakeView& view = controller.view;
    const BOOL expected = debug ? TRUE : FALSE;
    EXPECT_EQ(view.settings.values["context_menus"], expected);
    EXPECT_EQ(view.settings.values["dev_tools"], expected);
    EXPECT_EQ(view.settings.values["accelerators"], expected);
    EXPECT_EQ(view.settings.values["status_bar"], FALSE);
    EXPECT_EQ(view.settings.values["zoom"], FALSE);
    EXPECT_EQ(view.settings.values["web_messages"], TRUE);
    ASSERT_TRUE(controller.background.has_value());
    EXPECT_EQ(controller.background->A, 0);
    EXPECT_EQ(view.mapped_host, L"app.plivek");
    EXPECT_EQ(std::filesystem::path(view.mapped_folder), std::filesystem::current_path());
    EXPECT_EQ(view.mapped_access, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY);
    EXPECT_EQ(view.navigated, PAGE);
    ASSERT_EQ(view.scripts_at_creation.size(), 1u);
    const std::wstring& bridge = view.scripts_at_creation[0];
    for (const wchar_t* piece : {L"plivek_call", L"postMessageWithAdditionalObjects", L"'drop'", L"preventDefault"}) {
      EXPECT_NE(bridge.find(piece), std::wstring::npos) << "bridge lacks " << plivek::platform::win32::narrow(piece);
    }
    // The window is gone with the host; its controller was closed.
  }
}

TEST(WebView2Host, RoutesPageCallsToBridgeThreadsAndAnswersThePromise) {
  Rig rig;
  std::atomic<bool> on_gui{true};
  std::atomic<int> foreign_calls{0};
  PageApi api;
  api["add"] = [&](const Json& args) -> Json {
    on_gui.store(rig.host->on_gui_thread());
    return Json{{"sum", args.at(0).get<int>() + args.at(1).get<int>()}, {"a", 1}};
  };
  api["boom"] = [](const Json&) -> Json { throw std::runtime_error("no \"server\" here"); };
  api["count"] = [&](const Json&) -> Json { return ++foreign_calls; };
  rig.host->create_window(page_window(), std::move(api));
  std::vector<std::wstring> answers;
  rig.run([&] {
    FakeView& view = rig.attached();
    struct Case {
      std::wstring source, text;
    } cases[] = {
        {PAGE, LR"(["call",7,"add",[2,3]])"},
        {PAGE, LR"(["call",8,"nope",[]])"},
        {PAGE, LR"(["call",9,"boom",[]])"},
        // From a page that is not the window's own: never run, never answered.
        {L"https://elsewhere.example/x.html", LR"(["call",10,"count",[]])"},
        {PAGE, LR"(["call",11,"count",[]])"},
    };
    for (auto& c : cases) {
      FakeMessage message(c.source, c.text);
      rig.on_gui([&] { view.on_message->Invoke(&view, &message); });
    }
    for (std::size_t n = 1; n <= 4; ++n) {
      auto answer = view.answer(n);
      ASSERT_TRUE(answer) << "answer " << n << " never came";
    }
    std::lock_guard lock(view.mutex);
    answers = view.posted;
  });
  ASSERT_EQ(answers.size(), 4u);
  std::map<std::int64_t, Json> by_id;
  for (const auto& text : answers) {
    Json reply = parse_json(plivek::platform::win32::narrow(text));
    by_id[reply.at(0).get<std::int64_t>()] = reply;
  }
  // The result is JSON text inside the answer, so the page gets its keys in order.
  EXPECT_EQ(by_id[7], Json::array({7, true, R"({"sum":5,"a":1})"}));
  EXPECT_EQ(by_id[8], Json::array({8, false, "unknown operation: nope"}));
  EXPECT_EQ(by_id[9], Json::array({9, false, "no \"server\" here"}));
  EXPECT_EQ(by_id.count(10), 0u);
  EXPECT_EQ(by_id[11], Json::array({11, true, "1"}));
  EXPECT_EQ(foreign_calls.load(), 1);
  EXPECT_FALSE(on_gui.load());
}

TEST(WebView2Host, EvaluateWaitsForTheGuiThreadAndDecodesTheEnginesAnswer) {
  Rig rig;
  Window& window = rig.host->create_window(page_window(), {});
  struct Case {
    std::wstring engine_answer;  // what ExecuteScript completes with
    std::optional<Json> value;   // nothing: HostError
    std::string error_part;
  } cases[] = {
      {LR"("[true,{\"b\":1,\"a\":[2,\"é\"]}]")", parse_json(R"({"b":1,"a":[2,"é"]})"), ""},
      {LR"("[true,null]")", Json(nullptr), ""},
      {LR"("[false,\"x is not defined\"]")", std::nullopt, "x is not defined"},
      {L"null", std::nullopt, "no answer"},
  };
  std::vector<std::string> failures;
  bool gui_refused = false;
  rig.run([&] {
    for (auto& c : cases) {
      FakeView& view = rig.attached();
      {
        std::lock_guard lock(view.mutex);
        view.script_answer = c.engine_answer;
      }
      try {
        Json value = window.evaluate("window.thing");
        if (!c.value || value != *c.value) failures.push_back("unexpected value " + dump_json(value, -1));
      } catch (const HostError& e) {
        if (c.value || std::string(e.what()).find(c.error_part) == std::string::npos) {
          failures.push_back(std::string("unexpected error ") + e.what());
        }
      }
    }
    // On the GUI thread it would wait for itself.
    rig.on_gui([&] {
      try {
        window.evaluate("1");
      } catch (const HostError&) {
        gui_refused = true;
      }
    });
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_TRUE(gui_refused);
  FakeView& view = rig.view();
  ASSERT_EQ(view.executed.size(), std::size(cases));
  for (bool on_gui : view.executed_on_gui) {
    EXPECT_TRUE(on_gui);
  }
  EXPECT_NE(view.executed[0].find(L"window.thing"), std::wstring::npos);
}

TEST(WebView2Host, LinksLeaveForTheBrowserOnlyWhenClickedAndOnlyForWebAndMail) {
  Rig rig;
  rig.host->create_window(page_window(), {});
  struct Case {
    std::wstring url;
    BOOL by_user;
    bool navigation_cancelled;
    bool opened;
  } cases[] = {
      {PAGE, TRUE, false, false},
      {L"https://app.plivek/dock.html", FALSE, false, false},
      {L"about:blank", FALSE, false, false},
      {L"https://example.com/docs", TRUE, true, true},
      {L"mailto:help@example.com", TRUE, true, true},
      {L"HTTP://example.com/", TRUE, true, true},
      {L"https://example.com/by-script", FALSE, true, false},
      {L"file:///C:/Windows/notepad.exe", TRUE, true, false},
      {L"ms-settings:display", TRUE, true, false},
  };
  std::vector<std::string> wrong;
  rig.run([&] {
    FakeView& view = rig.attached();
    for (auto& c : cases) {
      const std::string name = plivek::platform::win32::narrow(c.url);
      std::size_t before = 0;
      {
        std::lock_guard lock(rig.opened_mutex);
        before = rig.opened.size();
      }
      FakeNavigation navigation(c.url, c.by_user);
      rig.on_gui([&] { view.on_navigation->Invoke(&view, &navigation); });
      if ((navigation.cancelled == TRUE) != c.navigation_cancelled) wrong.push_back("navigation " + name);
      FakeNewWindow popup(c.url, c.by_user);
      rig.on_gui([&] { view.on_new_window->Invoke(&view, &popup); });
      if (popup.handled != TRUE) wrong.push_back("new window not handled " + name);
      std::lock_guard lock(rig.opened_mutex);
      // Opened once for the navigation and once for the new window, or never.
      const std::size_t expected = before + (c.opened ? 2 : 0);
      if (rig.opened.size() != expected) wrong.push_back("opened " + name);
    }
  });
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

TEST(WebView2Host, DropsGiveTheFullPathsOfLocalFiles) {
  Rig rig;
  Window& window = rig.host->create_window(page_window(), {});
  std::mutex mutex;
  std::condition_variable dropped;
  std::vector<Drop> drops;
  window.on_drop([&](const Drop& drop) {
    std::lock_guard lock(mutex);
    drops.push_back(drop);
    dropped.notify_all();
  });
  FakeFile one(L"C:\\Users\\me\\Ünïcode folder\\one.txt"), two(L"D:\\two");
  FakeOther text;
  FakeObjects objects;
  objects.items = {&one, &text, &two};
  rig.run([&] {
    FakeView& view = rig.attached();
    FakeMessage with_files(PAGE, LR"(["drop",3])");
    with_files.objects = &objects;
    FakeMessage without(PAGE, LR"(["drop",1])");
    rig.on_gui([&] {
      view.on_message->Invoke(&view, &with_files);
      view.on_message->Invoke(&view, &without);
    });
    std::unique_lock lock(mutex);
    dropped.wait_for(lock, 10s, [&] { return drops.size() == 2; });
  });
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(drops[0].files, 3u);
  EXPECT_EQ(drops[0].paths, (std::vector<std::filesystem::path>{one.path, two.path}));
  EXPECT_EQ(drops[1].files, 1u);
  EXPECT_TRUE(drops[1].paths.empty());
}

TEST(WebView2Host, LoadsAreReportedAndDeadProcessesAreRecovered) {
  Rig rig;
  Window& window = rig.host->create_window(page_window(), {});
  std::atomic<int> loads{0};
  window.on_loaded([&] { ++loads; });
  bool loaded_before = true, loaded_after = false;
  int reloads_render = 0, reloads_browser = 0;
  std::wstring second_navigation;
  std::size_t second_scripts = 0;
  Json value_after;
  rig.run([&] {
    FakeView& view = rig.attached();
    loaded_before = window.wait_loaded(0ms);
    FakeCompleted completed;
    rig.on_gui([&] { view.on_completed->Invoke(&view, &completed); });
    loaded_after = window.wait_loaded(5s);
    // The page's process: the page loads again in the same view.
    FakeFailure render(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    rig.on_gui([&] { view.on_failed->Invoke(&view, &render); });
    reloads_render = view.reloads;
    // The browser process: a new environment and a new view with the page; script waits for it.
    FakeFailure browser(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    rig.on_gui([&] { view.on_failed->Invoke(&view, &browser); });
    reloads_browser = view.reloads;
    rig.attached(2);
    rig.on_gui([&] {
      FakeView& replacement = rig.environment.controllers.at(1).view;
      second_navigation = replacement.navigated;
      second_scripts = replacement.scripts_at_creation.size();
      std::lock_guard lock(replacement.mutex);
      replacement.script_answer = LR"("[true,\"again\"]")";
    });
    value_after = window.evaluate("1");
    for (int i = 0; i < 200 && loads.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  });
  EXPECT_FALSE(loaded_before);
  EXPECT_TRUE(loaded_after);
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(reloads_render, 1);
  EXPECT_EQ(reloads_browser, 1);
  EXPECT_EQ(rig.environments.load(), 2);
  ASSERT_EQ(rig.environment.controllers.size(), 2u);
  EXPECT_TRUE(rig.environment.controllers.at(0).closed);
  EXPECT_EQ(second_navigation, PAGE);
  EXPECT_EQ(second_scripts, 1u);
  EXPECT_EQ(value_after, Json("again"));
  EXPECT_TRUE(rig.environment.controllers.at(0).view.executed.empty());
}

TEST(WebView2Host, QuietWindowsAreNeverActivatedAndHiddenOnesStayHidden) {
  Rig rig;
  WindowOptions dock = page_window();
  dock.title = "fake dock";
  dock.takes_focus = false;
  dock.hidden = false;
  WindowOptions hidden_main = page_window();
  hidden_main.title = "fake hidden main";
  hidden_main.hidden = true;
  Window& dock_window = rig.host->create_window(dock, {});
  Window& main_window = rig.host->create_window(hidden_main, {});
  bool dock_visible = false, main_visible_at_start = true, main_visible_after = false;
  HWND foreground_after_dock = nullptr, dock_hwnd = nullptr;
  rig.run([&] {
    rig.attached(2);
    dock_hwnd = reinterpret_cast<HWND>(dock_window.native_handle());
    auto main_hwnd = reinterpret_cast<HWND>(main_window.native_handle());
    dock_visible = IsWindowVisible(dock_hwnd) != FALSE;
    foreground_after_dock = GetForegroundWindow();
    main_visible_at_start = IsWindowVisible(main_hwnd) != FALSE;
    main_window.allow_activation();
    main_window.show();
    main_visible_after = IsWindowVisible(main_hwnd) != FALSE;
  });
  EXPECT_TRUE(dock_visible);
  EXPECT_NE(foreground_after_dock, dock_hwnd);
  EXPECT_FALSE(main_visible_at_start);
  EXPECT_TRUE(main_visible_after);
}

TEST(WebView2Host, PageMessagesAreDecodedStrictly) {
  struct Case {
    const char* text;
    PageMessage::Kind kind;
  } cases[] = {
      {R"(["call",1,"get_state",[]])", PageMessage::Kind::call},
      {R"(["drop",2])", PageMessage::Kind::drop},
      {R"(["call",1,"get_state",{}])", PageMessage::Kind::invalid},
      {R"(["call","1","get_state",[]])", PageMessage::Kind::invalid},
      {R"(["drop",-1])", PageMessage::Kind::invalid},
      {R"({"name":"get_state"})", PageMessage::Kind::invalid},
      {"not json", PageMessage::Kind::invalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_page_message(c.text).kind, c.kind) << c.text;
  }
  const PageMessage call = decode_page_message(R"(["call",42,"install",["Tool",{"k":1}]])");
  EXPECT_EQ(call.id, 42);
  EXPECT_EQ(call.name, "install");
  EXPECT_EQ(call.args, parse_json(R"(["Tool",{"k":1}])"));
}

// An updater entry left behind by an uninstalled runtime is not a runtime: the loader must find one
// too (under Wine it finds none).
TEST(WebView2Start, ARegistryEntryAloneIsNotARuntime) {
  const wchar_t* key = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  ASSERT_FALSE(webview2_runtime_version().has_value());
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  const wchar_t* version = L"120.0.2210.91";
  RegSetValueExW(handle, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                 static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  ASSERT_NE(loader(), nullptr);
  LPWSTR found = nullptr;
  const HRESULT answer = loader()->browser_version(nullptr, &found);
  CoTaskMemFree(found);
  EXPECT_TRUE(FAILED(answer)) << "this prefix has a runtime; the case does not apply";
  EXPECT_FALSE(webview2_runtime_version().has_value());
  RegDeleteKeyW(HKEY_CURRENT_USER, key);
}

}  // namespace
}  // namespace plivek::test::webview2
