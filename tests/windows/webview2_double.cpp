// A stand-in for the WebView2 runtime (EmbeddedBrowserWebView.dll), built
// from our own declarations: it plays the page from a scenario file and logs
// what the shell did, so that the window can be tested under wine.
//
//   VEDO_DOUBLE_SCENARIO  the scenario, one step a line (see run_step)
//   VEDO_DOUBLE_LOG       the log, one event a line, appended
//   VEDO_DOUBLE_FAIL      "environment" or "controller": that step fails;
//                         "environment-once": only the first environment fails
//   VEDO_DOUBLE_VERSION   the runtime version it reports (a current one by default)
//   VEDO_DOUBLE_LOADS     "never": no navigation ever completes
//
// Faults it reports itself ("FAULT ..." lines): a script run from any thread
// but the UI thread, a message loop run inside one of its events (a modal
// dialog, box or move loop in a handler), a request left without a response.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/webview2_com.h"

namespace {

// Plays the browser side of the WebView2 COM interfaces without a browser. The exported entry
// function reads the scenario, makes a message-only window and posts the first of a chain of
// steps: environment, controller with its view, then page load, each finished by probe_proc from
// the host's message loop. The first completed load starts the scenario, whose steps raise events
// on the handlers the host registered with the view. Calls and results go to one log file, which
// waiting steps read back. The remaining steps are global, so they carry on when the host makes
// another environment and view.
constexpr wchar_t kOrigin[] = L"https://vedo.localhost";

// Held both for appending to the log and for reading it back. It isn't recursive, so log() must
// not be called while it is held.
std::mutex log_mutex;
std::string log_path;
// The thread that last called the entry function. ExecuteScript and Navigate compare their caller
// with it.
DWORD ui_thread = 0;
HWND probe_window = nullptr;
// The number of raise() calls on the stack. It is a counter and not a flag because events nest: a
// handler that calls Navigate makes the navigation handlers run inside it, and the outer one is
// still running when they return.
int handler_depth = 0;
constexpr UINT kProbe = WM_APP + 100;
// The wparam says what is due: 0 hands over the environment, 1 the controller, 2 runs the
// scenario, 3 completes a page load for the view in lparam.
constexpr UINT kStep = WM_APP + 101;
// The window the controller was made for: its visibility and focus are logged.
HWND host_window = nullptr;
// Counted only under "environment-once", since the && in probe_proc stops before the increment for
// other values.
int environments_made = 0;

// UTF-16 to UTF-8. The length asked for includes the terminator: "abc" gives n = 4, a string of
// size 3, and the second call puts its fourth byte, a zero, on the string's own terminator. A
// failed conversion gives n = 0 and so an empty string.
std::string narrow(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The reverse of narrow(), with the same counting of the terminator. Paths go through it so that
// UTF-8 names from the scenario reach the wide file functions intact.
std::wstring wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  return out;
}

// Opens and closes the file for each line, so a line is on disk as soon as the call returns, for
// log_count() as well as for a test reading from outside. Without a log path nothing is written.
void log(const std::string& line) {
  std::lock_guard lock(log_mutex);
  if (log_path.empty()) return;
  std::ofstream out(std::filesystem::path(wide(log_path)), std::ios::app | std::ios::binary);
  out << line << "\n";
}

// Reads the wide variable so that the result is UTF-8 whatever the code page. Unset, empty and too
// long (4096 characters or more with the terminator) all come back as an empty string.
std::string env(const char* name) {
  wchar_t buffer[4096];
  const DWORD n = GetEnvironmentVariableW(wide(name).c_str(), buffer, 4096);
  return n > 0 && n < 4096 ? narrow(buffer) : std::string();
}

// Strings handed out through COM are freed by the caller with CoTaskMemFree, so they must come
// from this allocator and not from new. The extra element is the terminator.
LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  wcscpy(out, text.c_str());
  return out;
}

template <typename I>
class Unknown : public I {
 public:
  virtual ~Unknown() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, I::kIid)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because the member may no longer exist once `delete this` has run.
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> count_{1};
};

// Runs one of the shell's handlers as the runtime would, watching for a
// message loop inside it.
template <typename Call>
void raise(Call call) {
  // The probe is posted while the depth is above zero. If the handler returns without pumping
  // messages, the probe is dispatched later at depth 0 and means nothing. If the handler runs a
  // loop of its own, that loop dispatches the probe while the depth is still 1 or more, and
  // probe_proc logs the fault.
  ++handler_depth;
  PostMessageW(probe_window, kProbe, 0, 0);
  call();
  --handler_depth;
}

// --- Objects ---------------------------------------------------------------

using namespace vedo::wv2;

class Response final : public Unknown<ICoreWebView2WebResourceResponse> {
 public:
  int status = 0;
  std::string headers;
  std::string content;
};

class Request final : public Unknown<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }

 private:
  std::wstring uri_;
};

class ResourceArgs final : public Unknown<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // The new request's first reference belongs to these arguments and is released in the
  // destructor; get_Request adds one more for the caller.
  explicit ResourceArgs(std::wstring uri) : request_(new Request(std::move(uri))) {}
  ~ResourceArgs() override {
    request_->Release();
    if (response != nullptr) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    request_->AddRef();
    *request = request_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    // The new response gains its reference before the old one loses its own, so setting the same
    // object twice doesn't destroy it in between. Null clears the response.
    if (r != nullptr) r->AddRef();
    if (response != nullptr) response->Release();
    // Only responses of this runtime's environment reach here.
    response = static_cast<Response*>(r);
    return S_OK;
  }
  Response* response = nullptr;

 private:
  Request* request_;
};

class NavigationArgs final : public Unknown<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    // A later handler can overwrite this: the value left after the last handler decides.
    cancelled = cancel != FALSE;
    return S_OK;
  }
  bool cancelled = false;

 private:
  std::wstring uri_;
};

class NewWindowArgs final : public Unknown<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    this->handled = handled != FALSE;
    return S_OK;
  }
  bool handled = false;

 private:
  std::wstring uri_;
};

class DialogArgs final : public Unknown<ICoreWebView2ScriptDialogOpeningEventArgs> {
 public:
  explicit DialogArgs(std::wstring message) : message_(std::move(message)) {}
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) override {
    *kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* message) override {
    *message = co_string(message_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Accept() override {
    accepted = true;
    return S_OK;
  }
  bool accepted = false;

 private:
  std::wstring message_;
};

class MessageArgs final : public Unknown<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring text, bool is_string)
      : source_(std::move(source)), text_(std::move(text)), is_string_(is_string) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    // As in WebView2, a page that posts an object and not a string makes this call fail, and the
    // host has to cope with the null text.
    if (!is_string_) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    *text = co_string(text_);
    return S_OK;
  }

 private:
  std::wstring source_, text_;
  bool is_string_;
};

class Settings final : public Unknown<ICoreWebView2Settings5> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // These interfaces form a single line of inheritance, so one pointer serves for each of them.
    // The base class would turn them down, since it compares with ICoreWebView2Settings5 only.
    for (const GUID& known : {ICoreWebView2Settings::kIid, ICoreWebView2Settings2::kIid,
                              ICoreWebView2Settings3::kIid, ICoreWebView2Settings4::kIid}) {
      if (IsEqualIID(iid, known)) {
        *out = static_cast<ICoreWebView2Settings5*>(this);
        AddRef();
        return S_OK;
      }
    }
    return Unknown<ICoreWebView2Settings5>::QueryInterface(iid, out);
  }
// Each setter stores nothing and only logs its own name and value, for example "setting
// put_IsZoomControlEnabled 0", which is what a test looks for.
#define VEDO_DOUBLE_SETTING(name)                              \
  HRESULT STDMETHODCALLTYPE name(BOOL on) override {           \
    log(std::string("setting " #name " ") + (on ? "1" : "0")); \
    return S_OK;                                               \
  }
  VEDO_DOUBLE_SETTING(put_IsWebMessageEnabled)
  VEDO_DOUBLE_SETTING(put_AreDefaultScriptDialogsEnabled)
  VEDO_DOUBLE_SETTING(put_IsStatusBarEnabled)
  VEDO_DOUBLE_SETTING(put_AreDevToolsEnabled)
  VEDO_DOUBLE_SETTING(put_AreDefaultContextMenusEnabled)
  VEDO_DOUBLE_SETTING(put_AreHostObjectsAllowed)
  VEDO_DOUBLE_SETTING(put_IsZoomControlEnabled)
  VEDO_DOUBLE_SETTING(put_AreBrowserAcceleratorKeysEnabled)
  VEDO_DOUBLE_SETTING(put_IsPasswordAutosaveEnabled)
  VEDO_DOUBLE_SETTING(put_IsGeneralAutofillEnabled)
  VEDO_DOUBLE_SETTING(put_IsPinchZoomEnabled)
#undef VEDO_DOUBLE_SETTING
};

class FailedArgs final : public Unknown<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FailedArgs(int kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind_);
    return S_OK;
  }

 private:
  int kind_;
};

class CompletedArgs final : public Unknown<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    *success = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    *status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    return S_OK;
  }
};

std::string visibility() {
  return std::string("visible=") + (IsWindowVisible(host_window) ? "1" : "0");
}

// The handlers registered for one event, in order of registration. Each is kept alive by its own
// reference, and tokens count up from 1.
template <typename H>
struct Handlers {
  std::vector<H*> list;
  HRESULT add(H* handler, EventRegistrationToken* token) {
    handler->AddRef();
    list.push_back(handler);
    if (token != nullptr) token->value = static_cast<std::int64_t>(list.size());
    return S_OK;
  }
};

class WebView;
// The view of the newest controller. It is null until step 1 succeeds, and the scenario needs it,
// which holds because a completed load starts the scenario.
WebView* the_view = nullptr;

class WebView final : public Unknown<ICoreWebView2> {
 public:
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = new Settings();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return navigation.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return completions.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override {
    return frame_navigation.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return dialogs.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return failures.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override {
    const std::string text = narrow(script);
    // "backdrop: true" is looked for first, so a script with both texts is logged as "yes", and
    // one with neither as "-".
    const char* backdrop = text.find("backdrop: true") != std::string::npos    ? "yes"
                           : text.find("backdrop: false") != std::string::npos ? "no"
                                                                                : "-";
    log("document-script bytes=" + std::to_string(text.size()) +
        " chrome.webview=" + (text.find("chrome.webview") != std::string::npos ? "yes" : "no") +
        " backdrop=" + backdrop);
    // Raised before the completion handler runs, so a host that navigates from inside that handler
    // passes the check in Navigate.
    document_scripts++;
    if (h != nullptr) h->Invoke(S_OK, L"1");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* h) override {
    const std::string text = narrow(script);
    // A call from the wrong thread is logged and then carried out all the same, so the rest of the
    // test still shows what happened.
    if (GetCurrentThreadId() != ui_thread) log("FAULT script run off the UI thread: " + text);
    // "window.__vedoSettle(ID, OK, VALUE);" becomes "reply ID OK VALUE".
    const std::string settle = "window.__vedoSettle(";
    if (text.rfind(settle, 0) == 0) {
      std::string rest = text.substr(settle.size());
      if (rest.size() >= 2 && rest.substr(rest.size() - 2) == ");") rest.resize(rest.size() - 2);
      std::string line = "reply ";
      // Only the first two commas, each with one blank after it, turn into a single space; later
      // ones belong to the value. So the arguments 7, true, {"a":1, "b":2} are logged as: reply 7
      // true {"a":1, "b":2}.
      for (std::size_t i = 0, commas = 0; i < rest.size(); ++i) {
        if (rest[i] == ',' && commas < 2) {
          ++commas;
          line += ' ';
          if (i + 1 < rest.size() && rest[i + 1] == ' ') ++i;
        } else {
          line += rest[i];
        }
      }
      log(line);
    } else {
      log("script " + text);
    }
    if (h != nullptr) h->Invoke(S_OK, L"null");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    log("reload");
    complete_later();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return messages.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_windows.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    return resources.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    log("filter " + narrow(uri) + " context=" + std::to_string(static_cast<int>(context)));
    return S_OK;
  }

  // Navigation as the page would do it; true when it went ahead.
  bool navigate(const std::wstring& uri, bool frame) {
    auto* args = new NavigationArgs(uri);
    // The handlers run one after the other, and a cancel by one doesn't keep the next from being
    // called.
    for (auto* h : (frame ? frame_navigation : navigation).list)
      raise([&] { h->Invoke(this, args); });
    // Read before the release below, which may delete the arguments.
    const bool allowed = !args->cancelled;
    args->Release();
    log(std::string(frame ? "frame-navigation " : "navigation ") + narrow(uri.c_str()) + " " +
        (allowed ? "allowed" : "cancelled"));
    return allowed;
  }

  void request(const std::wstring& uri) {
    auto* args = new ResourceArgs(uri);
    for (auto* h : resources.list) raise([&] { h->Invoke(this, args); });
    // The response is checked as soon as the handlers return, so the host has to set it inside its
    // handler. A later one would be logged as missing.
    if (args->response == nullptr) {
      log("FAULT no response for " + narrow(uri.c_str()));
    } else {
      log("response " + narrow(uri.c_str()) + " " + std::to_string(args->response->status) + " " +
          args->response->headers + " bytes=" + std::to_string(args->response->content.size()));
    }
    args->Release();
  }

  void message(const std::wstring& source, const std::wstring& text, bool is_string) {
    auto* args = new MessageArgs(source, text, is_string);
    for (auto* h : messages.list) raise([&] { h->Invoke(this, args); });
    args->Release();
  }

  void alert(const std::wstring& text) {
    auto* args = new DialogArgs(text);
    for (auto* h : dialogs.list) raise([&] { h->Invoke(this, args); });
    // "yes" only if Accept was called before the handlers returned. A host that puts off its
    // answer to the message loop shows up here as "no".
    log(std::string("alert accepted-in-handler=") + (args->accepted ? "yes" : "no"));
    args->Release();
  }

  // Like the runtime: the page finishes loading later, from the message loop.
  void complete_later();
  void complete();

  void process_failed(int kind) {
    auto* args = new FailedArgs(kind);
    for (auto* h : failures.list) raise([&] { h->Invoke(this, args); });
    args->Release();
    // Written after the handlers, so a scenario that awaits this line goes on only when the host
    // has already been told.
    log("process-failed " + std::to_string(kind));
  }

  void new_window(const std::wstring& uri) {
    auto* args = new NewWindowArgs(uri);
    for (auto* h : new_windows.list) raise([&] { h->Invoke(this, args); });
    log(std::string("new-window ") + narrow(uri.c_str()) +
        " handled=" + (args->handled ? "yes" : "no"));
    args->Release();
  }

  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation, frame_navigation;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> completions;
  Handlers<ICoreWebView2ScriptDialogOpeningEventHandler> dialogs;
  Handlers<ICoreWebView2ProcessFailedEventHandler> failures;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources;
  // Counted for each view: a view made after a restart starts at 0 again and needs the script
  // added anew before it navigates.
  int document_scripts = 0;
};

class Controller final : public Unknown<ICoreWebView2Controller2> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The base class knows only ICoreWebView2Controller2, so the older interface it extends is
    // answered here.
    if (IsEqualIID(iid, ICoreWebView2Controller::kIid)) {
      *out = static_cast<ICoreWebView2Controller*>(this);
      AddRef();
      return S_OK;
    }
    return Unknown<ICoreWebView2Controller2>::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    log(std::string("visible ") + (visible ? "1" : "0"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    log("bounds " + std::to_string(bounds.right - bounds.left) + "x" +
        std::to_string(bounds.bottom - bounds.top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    // The window's visibility is logged with the focus request, so a test can tell whether the
    // window was already shown when focus moved.
    log("focus reason=" + std::to_string(static_cast<int>(reason)) + " " + visibility());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    log("controller closed");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    // The extra reference is the caller's; the_view keeps its own, because scenario steps go on
    // using the view.
    the_view->AddRef();
    *view = the_view;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    log("background " + std::to_string(c.A) + "," + std::to_string(c.R) + "," +
        std::to_string(c.G) + "," + std::to_string(c.B));
    return S_OK;
  }

 private:
  RECT bounds_{};
};

class Environment final : public Unknown<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override {
    wchar_t title[256] = L"";
    GetWindowTextW(parent, title, 256);
    RECT client{};
    GetClientRect(parent, &client);
    // Remembered here because later log lines report this window's visibility and focus.
    host_window = parent;
    log("controller-requested title=" + narrow(title) + " client=" + std::to_string(client.right) +
        "x" + std::to_string(client.bottom));
    // The handler is called only when step 1 arrives, after this function has returned, so it
    // needs a reference until then. probe_proc releases it.
    h->AddRef();
    pending_controller = h;
    PostMessageW(probe_window, kStep, 1, 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    auto* response = new Response();
    response->status = status;
    response->headers = narrow(headers);
    // Keeps the log at one line an event: "A: 1\r\nB: 2" is logged as "A: 1||B: 2".
    for (char& c : response->headers) {
      if (c == '\r' || c == '\n') c = '|';
    }
    (void)reason;
    if (content != nullptr) {
      char buffer[4096];
      ULONG got = 0;
      // Reads the whole stream at once, so the stream isn't needed after this call. A read that
      // fails or yields 0 bytes ends the content, and a null stream leaves it empty.
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) {
        response->content.append(buffer, got);
      }
    }
    *out = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    const std::string named = env("VEDO_DOUBLE_VERSION");
    *version = co_string(wide(named.empty() ? "120.0.2210.91" : named));
    return S_OK;
  }
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* pending_controller = nullptr;
};

// Keeps the first reference of the newest environment, since step 1 later takes the waiting
// controller handler from it.
Environment* the_environment = nullptr;
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* pending_environment = nullptr;

// --- The scenario -------------------------------------------------------------

std::deque<std::string> steps;
bool scenario_started = false;
// The tick count at which the waiting step gives up, or 0 when no step is waiting.
ULONGLONG wait_until = 0;

bool file_exists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// How many lines of the log start with `needle`.
int log_count(const std::string& needle) {
  std::lock_guard lock(log_mutex);
  std::ifstream in(std::filesystem::path(wide(log_path)), std::ios::binary);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // Compares only the start of the line. "reply 7" therefore also matches "reply 70 ...", while
    // the "step ..." lines that pump_scenario writes don't count, even where they quote the same
    // text.
    if (line.rfind(needle, 0) == 0) ++count;
  }
  return count;
}

bool log_has(const std::string& needle) { return log_count(needle) > 0; }

// Runs the next step; false when it must wait and be tried again.
bool run_step(const std::string& line) {
  // Splits at the first blank: "message hello there" gives the verb "message" and the rest "hello
  // there". A line without a blank is all verb with an empty rest.
  const auto space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  // Looked up again for each step, so steps after a restart act on the new view once its
  // controller has been made.
  WebView& view = *the_view;
  if (verb == "request") {  // request /path?query  (under our origin)
    view.request(kOrigin + wide(rest));
  } else if (verb == "request-url") {  // request-url https://elsewhere/x
    view.request(wide(rest));
  } else if (verb == "message") {  // message TEXT  (from our page)
    view.message(std::wstring(kOrigin) + L"/index.html", wide(rest), true);
  } else if (verb == "message-from") {  // message-from SOURCE TEXT
    // The source ends at the first blank, so only the text may contain blanks.
    const auto gap = rest.find(' ');
    view.message(wide(rest.substr(0, gap)), wide(rest.substr(gap + 1)), true);
  } else if (verb == "message-object") {  // a posted object, not a string
    view.message(std::wstring(kOrigin) + L"/index.html", wide(rest), false);
  } else if (verb == "await") {  // await LOG-LINE-PREFIX
    // The whole log counts, including lines from before this step: an event already logged lets it
    // pass at once. Use await-count to wait for a repeat.
    if (!log_has(rest)) return false;
  } else if (verb == "await-count") {  // await-count N LOG-LINE-PREFIX
    const auto gap = rest.find(' ');
    // "await-count 2 reload" waits until at least two lines start with "reload"; more than two
    // pass as well.
    if (log_count(rest.substr(gap + 1)) < std::stoi(rest.substr(0, gap))) return false;
  } else if (verb == "wait-file") {
    if (!file_exists(rest)) return false;
  } else if (verb == "touch") {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next step runs.
    std::ofstream(std::filesystem::path(wide(rest))).put('\n');
  } else if (verb == "navigate") {
    view.navigate(wide(rest), false);
  } else if (verb == "navigate-frame") {
    view.navigate(wide(rest), true);
  } else if (verb == "new-window") {
    view.new_window(wide(rest));
  } else if (verb == "alert") {
    view.alert(wide(rest));
  } else if (verb == "log") {
    log(rest);
  } else if (verb == "log-window") {  // the host window's state, as a test would look
    // Without the null test, a thread with no focus window and no host window would compare equal
    // and be logged as "host".
    log("window " + visibility() + " focus=" +
        (GetFocus() == host_window && host_window != nullptr ? "host" : "other"));
  } else if (verb == "process-failed") {  // process-failed KIND
    view.process_failed(std::stoi(rest));
  } else if (!verb.empty() && verb[0] != '#') {
    // The step is still taken as done, so a misspelt verb leaves a fault in the log and the
    // scenario goes on. Lines that start with # are passed over.
    log("FAULT unknown scenario step " + verb);
  }
  return true;
}

// Runs steps until one has to wait, then returns to the message loop and is called again by the
// timer. It must not block here, because the host needs that same loop to bring about what the
// step is waiting for.
void pump_scenario() {
  while (!steps.empty()) {
    if (!run_step(steps.front())) {
      // Waiting steps give up after a minute, so that a test fails instead of hanging.
      if (wait_until == 0) wait_until = GetTickCount64() + 60000;
      if (GetTickCount64() > wait_until) {
        log("TIMEOUT " + steps.front());
        // Dropping the remaining steps means "scenario done" is never logged after a timeout.
        steps.clear();
        return;
      }
      // Tries the same step again in 50 ms; it stays at the front of the queue until it succeeds.
      SetTimer(probe_window, 1, 50, nullptr);
      return;
    }
    // Gives the next waiting step a full minute of its own.
    wait_until = 0;
    log("step " + steps.front());
    steps.pop_front();
  }
  log("scenario done");
}

HRESULT STDMETHODCALLTYPE WebView::Navigate(LPCWSTR uri) {
  log("navigate " + narrow(uri));
  if (GetCurrentThreadId() != ui_thread) log("FAULT navigate off the UI thread");
  if (document_scripts == 0) log("FAULT navigate before the host script was added");
  // A cancelled navigation loads nothing and so never completes. The scenario's "navigate" step
  // calls navigate() directly and completes no load even when allowed.
  if (navigate(uri, false)) complete_later();
  return S_OK;
}

void WebView::complete() {
  log("navigation-completed " + visibility());
  auto* args = new CompletedArgs();
  for (auto* h : completions.list) raise([&] { h->Invoke(this, args); });
  args->Release();
  // The page's own doings start once it has loaded, as a real page's do.
  if (!scenario_started) {
    scenario_started = true;
    // Posted and not called, so the first step runs after this load event is over. Later loads,
    // from a reload or a new view, don't start the scenario again.
    PostMessageW(probe_window, kStep, 2, 0);
  }
}

void WebView::complete_later() {
  // Without a completed load the scenario doesn't start either, as only complete() posts its first
  // step.
  if (env("VEDO_DOUBLE_LOADS") == "never") return;
  // The view goes along in lparam so that probe_proc can compare it with the current one when the
  // message arrives.
  PostMessageW(probe_window, kStep, 3, reinterpret_cast<LPARAM>(this));
}

LRESULT CALLBACK probe_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kProbe) {
    if (handler_depth > 0) log("FAULT message loop inside an event handler");
    return 0;
  }
  if (message == kStep) {
    if (wparam == 0 && pending_environment != nullptr) {
      // The slot is emptied before the handler runs, because the handler may start over at once
      // and put a new request there; clearing it afterwards would lose that request.
      auto* h = std::exchange(pending_environment, nullptr);
      const std::string fail = env("VEDO_DOUBLE_FAIL");
      // With "environment-once" the first pass compares 0 with 0 and fails, and the second
      // compares 1 with 0 and succeeds.
      if (fail == "environment" || (fail == "environment-once" && environments_made++ == 0)) {
        raise([&] { h->Invoke(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), nullptr); });
      } else {
        the_environment = new Environment();
        raise([&] { h->Invoke(S_OK, the_environment); });
      }
      h->Release();
    } else if (wparam == 1 && the_environment->pending_controller != nullptr) {
      auto* h = std::exchange(the_environment->pending_controller, nullptr);
      if (env("VEDO_DOUBLE_FAIL") == "controller") {
        raise([&] { h->Invoke(E_OUTOFMEMORY, nullptr); });
      } else {
        the_view = new WebView();
        auto* controller = new Controller();
        raise([&] { h->Invoke(S_OK, controller); });
        // Gives up the reference from new. The controller lives on only if the host added its own
        // during the call.
        controller->Release();
      }
      h->Release();
    } else if (wparam == 2) {
      pump_scenario();
    } else if (wparam == 3) {
      // Only the current page's view: a view of a browser that is gone completes nothing.
      if (reinterpret_cast<WebView*>(lparam) == the_view) the_view->complete();
    }
    return 0;
  }
  if (message == WM_TIMER) {
    // Windows timers repeat, so this one is stopped first. pump_scenario sets it again if the step
    // still has to wait, and no retry can fire in the middle of a running step.
    KillTimer(window, 1);
    pump_scenario();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Set before the first log() call, which would otherwise write nothing.
  log_path = env("VEDO_DOUBLE_LOG");
  ui_thread = GetCurrentThreadId();
  (void)check_running;
  (void)options;
  log("entry kind=" + std::to_string(runtime_kind) + " data=" + narrow(user_data_folder));
  // A second entry is the shell starting over after the browser went: the
  // scenario goes on where it was.
  static bool read_scenario = false;
  if (!read_scenario) {
    read_scenario = true;
    std::ifstream scenario(std::filesystem::path(wide(env("VEDO_DOUBLE_SCENARIO"))),
                           std::ios::binary);
    std::string line;
    while (std::getline(scenario, line)) {
      // The file is read in binary, so a Windows line end leaves a carriage return that would
      // become part of the step's text.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) steps.push_back(line);
    }
  }
  // The window from the first entry is reused, so its timer and the steps still queued carry on
  // across a restart.
  if (probe_window != nullptr) {
    handler->AddRef();
    pending_environment = handler;
    PostMessageW(probe_window, kStep, 0, 0);
    return S_OK;
  }
  WNDCLASSW probe_class{};
  probe_class.lpfnWndProc = probe_proc;
  probe_class.hInstance = GetModuleHandleW(nullptr);
  probe_class.lpszClassName = L"VedoWebView2Double";
  RegisterClassW(&probe_class);
  // A message-only window is never shown, and its messages are dispatched by the loop of the
  // thread that made it, here the host's UI thread.
  probe_window = CreateWindowW(L"VedoWebView2Double", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               probe_class.hInstance, nullptr);
  // Like the real runtime, the result comes later, from the message loop.
  handler->AddRef();
  pending_environment = handler;
  PostMessageW(probe_window, kStep, 0, 0);
  // Success here means only that the request was taken; a failure asked for by VEDO_DOUBLE_FAIL
  // reaches the handler later.
  return S_OK;
}
