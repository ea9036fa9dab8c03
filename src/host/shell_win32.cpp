// The window on Windows: one frameless Win32 window holding a WebView2
// controller, the page served from the embedded assets at an https origin of
// our own, and the bridge behind the page's host object.
//
// WebView2 raises its events on the UI thread from inside its own dispatch;
// nothing modal (dialog, message box, move loop) may run there, so every such
// step is posted to the window as a WM_APP message and runs from the main loop.
#include <windows.h>
#include <dwmapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/text.h"
#include "host/assets.h"
#include "host/messages.h"
#include "host/shell.h"
#include "host/single_instance.h"
#include "host/webview2_com.h"
#include "host/webview2_runtime_win32.h"

// mingw-w64 10's dwmapi.h predates these.
#ifndef DWMWA_SYSTEMBACKDROP_TYPE
#define DWMWA_SYSTEMBACKDROP_TYPE 38
#endif
#ifndef DWMSBT_TRANSIENTWINDOW
#define DWMSBT_TRANSIENTWINDOW 3
#endif

namespace vedo::host {
namespace {

constexpr UINT kRunScripts = WM_APP + 1;
constexpr UINT kShowAlert = WM_APP + 2;
constexpr UINT kShowFileDialog = WM_APP + 3;
constexpr UINT kStartDrag = WM_APP + 4;
constexpr UINT kOpenUrl = WM_APP + 5;
constexpr UINT kShowNotice = WM_APP + 6;
constexpr UINT kRecreate = WM_APP + 7;
constexpr UINT kPageLoaded = WM_APP + 8;
constexpr UINT_PTR kLoadTimer = 1;
constexpr UINT_PTR kIdleTimer = 2;
// Generous: a cold start of the runtime on a slow disk takes seconds.
constexpr UINT kLoadTimeoutMs = 45000;
constexpr const wchar_t* kWindowClass = kWin32WindowClass;

std::wstring wide(std::string_view text) {
  const std::u16string w = utf8_to_utf16(text);
  return std::wstring(w.begin(), w.end());
}

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text)));
}

// A string the runtime allocated, freed with CoTaskMemFree.
struct CoString {
  LPWSTR text = nullptr;
  ~CoString() { CoTaskMemFree(text); }
  std::string utf8() const { return narrow(text); }
};

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }
  void reset(T* p = nullptr) {
    if (p_ != nullptr) p_->Release();
    p_ = p;
  }
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

std::string system_message(HRESULT code) {
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = narrow(text);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return message.empty() ? std::string(hex) : message + " (" + hex + ")";
}

// One COM handler over a callable; the runtime holds it by reference count.
template <typename Sig>
struct InvokeTraits;
template <typename C, typename A, typename B>
struct InvokeTraits<HRESULT (STDMETHODCALLTYPE C::*)(A, B)> {
  using First = A;
  using Second = B;
};

template <typename Interface, typename Fn>
class Handler final : public Interface {
  using Traits = InvokeTraits<decltype(&Interface::Invoke)>;

 public:
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(typename Traits::First a, typename Traits::Second b) override {
    return fn_(a, b);
  }

 private:
  std::atomic<ULONG> count_{1};
  Fn fn_;
};

// A new handler with one reference, which the caller hands over with `adopt`.
template <typename Interface, typename Fn>
Interface* make_handler(Fn fn) {
  return new Handler<Interface, Fn>(std::move(fn));
}

// Passes a handler to a runtime call and drops our own reference afterwards.
template <typename Interface, typename Call>
HRESULT with_handler(Interface* handler, Call call) {
  const HRESULT result = call(handler);
  handler->Release();
  return result;
}

UINT dpi_of(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get != nullptr && window != nullptr) {
    if (const UINT dpi = get(window); dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

void become_dpi_aware() {
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  const auto set = reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2; older systems get the
  // system-wide awareness instead.
  if (set == nullptr || !set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) {
    SetProcessDPIAware();
  }
}

// The top-left corner of a `width` x `height` window wanted at (left, top),
// moved into `area`; where the window is the larger, its top-left corner
// stays inside, so that the title bar and its buttons can be reached.
POINT place_in(const RECT& area, int width, int height, int left, int top) {
  if (left > area.right - width) left = area.right - width;
  if (top > area.bottom - height) top = area.bottom - height;
  if (left < area.left) left = area.left;
  if (top < area.top) top = area.top;
  return {left, top};
}

// Where the page's last solid background is kept between starts.
constexpr wchar_t kSettingsKey[] = L"Software\\VedoZerud";
constexpr wchar_t kBackgroundValue[] = L"WindowBackground";

std::optional<std::uint32_t> stored_background() {
  DWORD value = 0, size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, kBackgroundValue, RRF_RT_REG_DWORD, nullptr,
                   &value, &size) != ERROR_SUCCESS || value > 0xFFFFFF) {
    return std::nullopt;
  }
  return value;
}

COLORREF colour_ref(std::uint32_t rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// True when the user has transparency effects on (the default).
bool transparency_enabled() {
  DWORD value = 1, size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER,
                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"EnableTransparency", RRF_RT_REG_DWORD, nullptr, &value,
                   &size) != ERROR_SUCCESS) {
    return true;
  }
  return value != 0;
}

// Asks for the acrylic backdrop; only a system that knows the attribute
// accepts it (Windows 11 22H2 and later).
bool system_backdrop_available(HWND window) {
  if (!transparency_enabled()) return false;
  const int backdrop = DWMSBT_TRANSIENTWINDOW;
  return SUCCEEDED(
      DwmSetWindowAttribute(window, DWMWA_SYSTEMBACKDROP_TYPE, &backdrop, sizeof backdrop));
}

// The one box of the program; the box is modal, so it never runs inside a
// runtime event. Failures carry the error icon, notices the information icon.
int show_box(HWND owner, const std::string& title, const std::string& text, UINT icon,
             UINT buttons = MB_OK) {
  return MessageBoxW(owner, wide(text).c_str(), wide(title).c_str(), buttons | icon);
}

// Says what is wrong with the runtime and offers Microsoft's installer at
// once (是), rather than an address to type.
void offer_runtime_download(HWND owner, const std::string& title, const std::string& what) {
  const std::string text = what + "\n\n" + std::string(kOfferRuntimeDownload);
  if (show_box(owner, title, text, MB_ICONERROR, MB_YESNO) == IDYES) {
    if (auto opened = open_url(kWebView2RuntimeDownload); !opened) {
      std::fprintf(stderr, "vedozerud: %s\n", opened.error().c_str());
    }
  }
}

class Win32Shell;

// Scripts for the page from any thread: queued, then run by the UI thread on
// kRunScripts, in order.
class Win32PageScripts final : public PageScripts {
 public:
  /// A script with the page it was meant for; 0 for whichever page is there.
  struct Script {
    std::uint64_t page = 0;
    std::string text;
  };
  void attach(HWND window) {
    std::lock_guard lock(mutex_);
    window_ = window;
  }
  void run_on_ui_thread(std::string script) override { run_for_page(0, std::move(script)); }
  void run_for_page(std::uint64_t page, std::string script) {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return;
    queue_.push_back({page, std::move(script)});
    // One wake-up for any number of queued scripts.
    if (queue_.size() == 1) PostMessageW(window_, kRunScripts, 0, 0);
  }
  std::deque<Script> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(queue_, {});
  }
  /// Back to the front of the queue, in order, for a page yet to come.
  void keep(std::deque<Script> scripts) {
    std::lock_guard lock(mutex_);
    queue_.insert(queue_.begin(), std::make_move_iterator(scripts.begin()),
                  std::make_move_iterator(scripts.end()));
  }
  void wake() {
    std::lock_guard lock(mutex_);
    if (window_ != nullptr && !queue_.empty()) PostMessageW(window_, kRunScripts, 0, 0);
  }

 private:
  std::mutex mutex_;
  HWND window_ = nullptr;
  std::deque<Script> queue_;
};

class Win32Shell final : public Window {
 public:
  explicit Win32Shell(AppContext context)
      : context_(std::move(context)), bridge_(*this, context_.commands, runner_) {}

  // Creates the window and starts the runtime; the rest happens in callbacks.
  Status create(wv2::CreateWebViewEnvironmentWithOptionsInternalFn entry, int runtime_kind);
  int run();
  void wait_for_tasks() { runner_.wait_for_tasks(); }

  void minimize() override { ShowWindow(window_, SW_MINIMIZE); }
  void close() override { PostMessageW(window_, WM_CLOSE, 0, 0); }
  void set_inner_size(int width, int height, bool center) override;
  void start_dragging() override { PostMessageW(window_, kStartDrag, 0, 0); }
  void show_file_dialog(const FileDialogRequest& request, Picked done) override;

 private:
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  HRESULT on_environment(HRESULT result, wv2::ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, wv2::ICoreWebView2Controller* controller);
  HRESULT attach_page();
  void fail_start(std::string_view step, HRESULT code);
  void fit_view();
  /// Gives the keyboard to the page: after the first load, on activation
  /// and after every box or dialog of ours.
  void focus_page();
  /// The browser process is gone: a new environment and controller take
  /// the same window, and the page loads again.
  void recreate();
  void on_page_loaded();
  void apply_settings();
  void run_file_dialog();
  void drag();
  void serve(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);

  AppContext context_;
  ThreadRunner runner_;
  Bridge bridge_;
  Win32PageScripts scripts_;
  HWND window_ = nullptr;
  ComPtr<wv2::ICoreWebView2Environment> environment_;
  ComPtr<wv2::ICoreWebView2Controller> controller_;
  ComPtr<wv2::ICoreWebView2> view_;
  int exit_status_ = 0;
  std::deque<std::string> alerts_;
  std::deque<std::pair<std::string, bool>> notices_;
  std::deque<std::pair<FileDialogRequest, Picked>> dialogs_;
  std::vector<std::vector<std::string>> later_starts_;
  bool dialog_open_ = false;
  bool page_loaded_ = false;
  // Counts the pages the window has held: a reload or a new browser starts
  // a new one.
  std::uint64_t page_generation_ = 1;
  bool shown_ = false;
  bool backdrop_ = false;
  bool recreating_ = false;
  int environment_attempts_ = 0;
  wv2::CreateWebViewEnvironmentWithOptionsInternalFn entry_ = nullptr;
  int runtime_kind_ = 0;
  std::wstring data_folder_;

 public:
  bool busy() const { return context_.commands.running && context_.commands.running->busy(); }
  void set_data_folder(std::wstring folder) { data_folder_ = std::move(folder); }
  HRESULT start_environment();
  void show_message(const std::string& text, bool error) override;
  void open_external(const std::string& url) override;
  void set_background(std::uint32_t rgb) override;
};

Status Win32Shell::create(wv2::CreateWebViewEnvironmentWithOptionsInternalFn entry,
                          int runtime_kind) {
  entry_ = entry;
  runtime_kind_ = runtime_kind;
  const WindowSettings& settings = context_.config.window;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  // Black is where the system backdrop shows through the extended frame; the
  // window stays hidden until the page has drawn over it.
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassExW(&window_class) == 0) return fail("the window class could not be registered");

  // Centred on the primary monitor's work area, in its pixels, and kept
  // inside it: at 175 % on a 1080p screen the window is taller than the
  // work area, and its title bar (the only drag handle) must stay in view.
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const UINT dpi = dpi_of(nullptr);
  const int width = MulDiv(settings.width, static_cast<int>(dpi), 96);
  const int height = MulDiv(settings.height, static_cast<int>(dpi), 96);
  const POINT at = place_in(work, width, height, work.left + (work.right - work.left - width) / 2,
                            work.top + (work.bottom - work.top - height) / 2);
  // A caption and system menu keep the taskbar's minimize and close and the
  // system shadow; WM_NCCALCSIZE then gives the frame to the client area.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  window_ = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, wide(settings.title).c_str(), style,
                            at.x, at.y, width, height, nullptr, nullptr, instance, this);
  if (window_ == nullptr) return fail("the window could not be created");
  scripts_.attach(window_);
  set_page_event_target(&scripts_);

  // The system backdrop (acrylic) exists from Windows 11 22H2 on, and only
  // while the user keeps transparency effects on; elsewhere the frame stays
  // as it is and the page draws its solid colours.
  backdrop_ = settings.transparent && system_backdrop_available(window_);
  // Without a backdrop, what shows before the page draws (and at the edges
  // while the view follows a resize) is the stored theme's colour, not black.
  if (const auto rgb = stored_background(); rgb && !backdrop_) set_background(*rgb);
  if (backdrop_) {
    const MARGINS whole{-1, -1, -1, -1};
    DwmExtendFrameIntoClientArea(window_, &whole);
  } else {
    const MARGINS shadow{0, 0, 1, 0};
    DwmExtendFrameIntoClientArea(window_, &shadow);
  }
  // Recompute the frame now that WM_NCCALCSIZE answers for it.
  SetWindowPos(window_, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  if (data_folder_.empty()) {
    // Local storage lives under the user's local application data.
    PWSTR local = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
      data_folder_ = std::wstring(local) + L"\\" + wide(context_.config.identifier);
    }
    CoTaskMemFree(local);
  }
  const HRESULT started = start_environment();
  if (FAILED(started)) {
    return fail(failure_text(kCreateEnvironmentFailed, system_message(started)));
  }
  return {};
}

HRESULT Win32Shell::start_environment() {
  ++environment_attempts_;
  auto* done = make_handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this](HRESULT result, wv2::ICoreWebView2Environment* environment) {
        return on_environment(result, environment);
      });
  return with_handler(done, [&](auto* handler) {
    return entry_(true, runtime_kind_, data_folder_.empty() ? nullptr : data_folder_.c_str(),
                  nullptr, handler);
  });
}

void Win32Shell::fail_start(std::string_view step, HRESULT code) {
  const std::string text = failure_text(step, system_message(code));
  std::fprintf(stderr, "vedozerud: cannot run the application: %s\n", text.c_str());
  exit_status_ = 1;
  if (busy()) {
    // Never end the process under a running backup or restore: it ends
    // once the task has (kIdleTimer).
    show_box(window_, context_.config.product_name, text + "\n\n" + std::string(kBrowserGoneWhileBusy),
             MB_ICONERROR);
    SetTimer(window_, kIdleTimer, 1000, nullptr);
    return;
  }
  show_box(window_, context_.config.product_name, text, MB_ICONERROR);
  DestroyWindow(window_);
}

HRESULT Win32Shell::on_environment(HRESULT result, wv2::ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    // As the runtime's own loader does: one more try before giving up (a
    // browser process of an update in progress can refuse the first).
    if (environment_attempts_ < 2) {
      PostMessageW(window_, kRecreate, 1, 0);
      return S_OK;
    }
    // The box is modal: not inside the runtime's callback.
    PostMessageW(window_, WM_APP + 10, static_cast<WPARAM>(result == S_OK ? E_FAIL : result), 0);
    return S_OK;
  }
  environment->AddRef();
  environment_.reset(environment);
  environment_attempts_ = 0;
  {
    CoString version;
    if (SUCCEEDED(environment_->get_BrowserVersionString(&version.text)) &&
        !webview2_version_at_least(version.utf8(), kMinimumWebView2Version)) {
      PostMessageW(window_, WM_APP + 13, 0,
                   reinterpret_cast<LPARAM>(new std::string(version.utf8())));
      return S_OK;
    }
  }
  auto* done = make_handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this](HRESULT r, wv2::ICoreWebView2Controller* controller) {
        return on_controller(r, controller);
      });
  const HRESULT started = with_handler(done, [&](auto* handler) {
    return environment_->CreateCoreWebView2Controller(window_, handler);
  });
  if (FAILED(started)) PostMessageW(window_, WM_APP + 11, static_cast<WPARAM>(started), 0);
  return S_OK;
}

HRESULT Win32Shell::on_controller(HRESULT result, wv2::ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    PostMessageW(window_, WM_APP + 11, static_cast<WPARAM>(result == S_OK ? E_FAIL : result), 0);
    return S_OK;
  }
  controller->AddRef();
  controller_.reset(controller);
  if (const HRESULT attached = attach_page(); FAILED(attached)) {
    PostMessageW(window_, WM_APP + 11, static_cast<WPARAM>(attached), 0);
  }
  return S_OK;
}

HRESULT Win32Shell::attach_page() {
  HRESULT hr = controller_->get_CoreWebView2(view_.put());
  if (FAILED(hr) || !view_) return FAILED(hr) ? hr : E_NOINTERFACE;

  if (!backdrop_) {
    if (const auto rgb = stored_background()) set_background(*rgb);
  } else {
    ComPtr<wv2::ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(controller_->QueryInterface(wv2::ICoreWebView2Controller2::kIid,
                                              reinterpret_cast<void**>(controller2.put())))) {
      controller2->put_DefaultBackgroundColor(wv2::COREWEBVIEW2_COLOR{0, 0, 0, 0});
    }
  }
  apply_settings();

  wv2::EventRegistrationToken token{};
  const std::string origin(kWebView2PageOrigin);
  // The page may only ever show itself; everything else is refused here and
  // links leave through the opener (the host script does that for clicks).
  auto keep_home = [origin](wv2::ICoreWebView2*,
                            wv2::ICoreWebView2NavigationStartingEventArgs* args) {
    CoString uri;
    if (FAILED(args->get_Uri(&uri.text)) || asset_key_for_url(uri.utf8(), origin).empty()) {
      args->put_Cancel(TRUE);
    }
    return S_OK;
  };
  hr = with_handler(make_handler<wv2::ICoreWebView2NavigationStartingEventHandler>(keep_home),
                    [&](auto* h) { return view_->add_NavigationStarting(h, &token); });
  if (FAILED(hr)) return hr;
  hr = with_handler(make_handler<wv2::ICoreWebView2NavigationStartingEventHandler>(keep_home),
                    [&](auto* h) { return view_->add_FrameNavigationStarting(h, &token); });
  if (FAILED(hr)) return hr;

  hr = with_handler(
      make_handler<wv2::ICoreWebView2NewWindowRequestedEventHandler>(
          [this](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
            // No second window: the address goes to the user's default handler.
            args->put_Handled(TRUE);
            CoString uri;
            if (SUCCEEDED(args->get_Uri(&uri.text))) {
              PostMessageW(window_, kOpenUrl, 0,
                           reinterpret_cast<LPARAM>(new std::string(uri.utf8())));
            }
            return S_OK;
          }),
      [&](auto* h) { return view_->add_NewWindowRequested(h, &token); });
  if (FAILED(hr)) return hr;

  hr = with_handler(
      make_handler<wv2::ICoreWebView2ScriptDialogOpeningEventHandler>(
          [this](wv2::ICoreWebView2*, wv2::ICoreWebView2ScriptDialogOpeningEventArgs* args) {
            wv2::COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
            if (FAILED(args->get_Kind(&kind)) ||
                kind != wv2::COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT) {
              return S_OK;
            }
            CoString message;
            args->get_Message(&message.text);
            // The page script goes on at once; the box follows from the main loop.
            args->Accept();
            alerts_.push_back(message.utf8());
            PostMessageW(window_, kShowAlert, 0, 0);
            return S_OK;
          }),
      [&](auto* h) { return view_->add_ScriptDialogOpening(h, &token); });
  if (FAILED(hr)) return hr;

  hr = with_handler(
      make_handler<wv2::ICoreWebView2WebMessageReceivedEventHandler>(
          [this, origin](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
            CoString source;
            if (FAILED(args->get_Source(&source.text)) ||
                asset_key_for_url(source.utf8(), origin).empty()) {
              return S_OK;
            }
            CoString text;
            if (FAILED(args->TryGetWebMessageAsString(&text.text)) || text.text == nullptr) {
              return S_OK;
            }
            Win32PageScripts& scripts = scripts_;
            // The answer belongs to this page: a page that has since reloaded
            // numbers its own calls from 1 again, and must not get it.
            const std::uint64_t page = page_generation_;
            bridge_.receive(text.utf8(), [&scripts, page](std::uint64_t id, Result<Json> outcome) {
              // Task commands answer from their worker thread: hand over to the UI thread.
              scripts.run_for_page(page, settle_script(id, outcome));
            });
            return S_OK;
          }),
      [&](auto* h) { return view_->add_WebMessageReceived(h, &token); });
  if (FAILED(hr)) return hr;

  hr = with_handler(
      make_handler<wv2::ICoreWebView2WebResourceRequestedEventHandler>(
          [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
            serve(args);
            return S_OK;
          }),
      [&](auto* h) { return view_->add_WebResourceRequested(h, &token); });
  if (FAILED(hr)) return hr;
  hr = view_->AddWebResourceRequestedFilter(wide(origin + "/*").c_str(),
                                            wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return hr;

  hr =
      with_handler(make_handler<wv2::ICoreWebView2ProcessFailedEventHandler>(
                       [this](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs* args) {
                         wv2::COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                         if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
                         // The main frame's renderer gone: the page comes back fresh and
                         // asks for the running task. The browser gone: a new one takes
                         // the window. A subframe, the GPU or a helper: the runtime
                         // recovers on its own, and a reload would only lose the page.
                         if (kind == wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                           PostMessageW(window_, kRecreate, 0, 0);
                         } else if (kind ==
                                        wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
                                    view_) {
                           page_loaded_ = false;
                           ++page_generation_;
                           view_->Reload();
                         }
                         return S_OK;
                       }),
                   [&](auto* h) { return view_->add_ProcessFailed(h, &token); });
  if (FAILED(hr)) return hr;

  hr = with_handler(make_handler<wv2::ICoreWebView2NavigationCompletedEventHandler>(
                        [this](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationCompletedEventArgs*) {
                          // Shown, focused and told of later starts from the main loop.
                          PostMessageW(window_, kPageLoaded, 0, 0);
                          return S_OK;
                        }),
                    [&](auto* h) { return view_->add_NavigationCompleted(h, &token); });
  if (FAILED(hr)) return hr;

  // Before the host script: it offers the page what the window can draw.
  hr = with_handler(
      make_handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [](HRESULT, LPCWSTR) { return S_OK; }),
      [&](auto* h) {
        return view_->AddScriptToExecuteOnDocumentCreated(
            wide(window_traits_script(backdrop_)).c_str(), h);
      });
  if (FAILED(hr)) return hr;
  hr = with_handler(
      make_handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [](HRESULT, LPCWSTR) { return S_OK; }),
      [&](auto* h) {
        return view_->AddScriptToExecuteOnDocumentCreated(wide(host_object_script()).c_str(), h);
      });
  if (FAILED(hr)) return hr;

  fit_view();
  controller_->put_IsVisible(TRUE);
  // Events that waited for this view.
  scripts_.wake();
  // A page that never loads would leave an invisible program behind.
  SetTimer(window_, kLoadTimer, kLoadTimeoutMs, nullptr);
  return view_->Navigate(wide(page_url(context_.config.entry, origin)).c_str());
}

void Win32Shell::apply_settings() {
  ComPtr<wv2::ICoreWebView2Settings> settings;
  if (FAILED(view_->get_Settings(settings.put())) || !settings) return;
  settings->put_IsWebMessageEnabled(TRUE);
  // Script dialogs come to us (ScriptDialogOpening) instead of the runtime's own.
  settings->put_AreDefaultScriptDialogsEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  // The browser's own keys would reload the page in the middle of a restore
  // (F5, Ctrl+R), print it or search it (Ctrl+P, Ctrl+F); a pinch zooms it
  // out of its layout; autofill offers a browser's memories in our fields.
  ComPtr<wv2::ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(settings->QueryInterface(wv2::ICoreWebView2Settings3::kIid,
                                         reinterpret_cast<void**>(settings3.put())))) {
    settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  ComPtr<wv2::ICoreWebView2Settings4> settings4;
  if (SUCCEEDED(settings->QueryInterface(wv2::ICoreWebView2Settings4::kIid,
                                         reinterpret_cast<void**>(settings4.put())))) {
    settings4->put_IsGeneralAutofillEnabled(FALSE);
    settings4->put_IsPasswordAutosaveEnabled(FALSE);
  }
  ComPtr<wv2::ICoreWebView2Settings5> settings5;
  if (SUCCEEDED(settings->QueryInterface(wv2::ICoreWebView2Settings5::kIid,
                                         reinterpret_cast<void**>(settings5.put())))) {
    settings5->put_IsPinchZoomEnabled(FALSE);
  }
}

void Win32Shell::focus_page() {
  if (controller_ && page_loaded_) {
    controller_->MoveFocus(wv2::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

void Win32Shell::on_page_loaded() {
  KillTimer(window_, kLoadTimer);
  page_loaded_ = true;
  if (!shown_) {
    shown_ = true;
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
  }
  focus_page();
  // Later starts that came before the page could hear them.
  for (const auto& args : std::exchange(later_starts_, {})) {
    hand_later_start_to_page(context_.commands, args);
  }
}

void Win32Shell::recreate() {
  // What belonged to the browser that is gone is dropped; the window, the
  // bridge and any running task stay.
  page_loaded_ = false;
  ++page_generation_;
  view_.reset();
  if (controller_) controller_->Close();
  controller_.reset();
  environment_.reset();
  if (const HRESULT started = start_environment(); FAILED(started)) {
    fail_start(kCreateEnvironmentFailed, started);
  }
}

void Win32Shell::set_background(std::uint32_t rgb) {
  const DWORD value = rgb;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    RegSetValueExW(key, kBackgroundValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
    RegCloseKey(key);
  }
  // Over a backdrop, black is what lets it show through: left as it is.
  if (backdrop_) return;
  HBRUSH brush = CreateSolidBrush(colour_ref(rgb));
  if (brush != nullptr) {
    const auto old = reinterpret_cast<HBRUSH>(
        SetClassLongPtrW(window_, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush)));
    // The stock black brush is the system's; one of ours is deleted.
    if (old != nullptr && old != static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))) {
      DeleteObject(old);
    }
  }
  if (controller_) {
    ComPtr<wv2::ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(controller_->QueryInterface(wv2::ICoreWebView2Controller2::kIid,
                                              reinterpret_cast<void**>(controller2.put())))) {
      controller2->put_DefaultBackgroundColor(wv2::COREWEBVIEW2_COLOR{
          255, BYTE((rgb >> 16) & 0xFF), BYTE((rgb >> 8) & 0xFF), BYTE(rgb & 0xFF)});
    }
  }
}

void Win32Shell::show_message(const std::string& text, bool error) {
  notices_.emplace_back(text, error);
  PostMessageW(window_, kShowNotice, 0, 0);
}

void Win32Shell::open_external(const std::string& url) {
  // ShellExecute may take seconds (a browser starting): from the main loop,
  // after the page has its answer.
  PostMessageW(window_, kOpenUrl, 0, reinterpret_cast<LPARAM>(new std::string(url)));
}

void Win32Shell::serve(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
  CoString uri;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&uri.text))) {
    return;
  }
  const std::string key = asset_key_for_url(uri.utf8(), kWebView2PageOrigin);
  auto bytes = key.empty() ? Result<std::string>(fail("not a page address")) : load_asset(key);
  ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
  if (!bytes) {
    environment_->CreateWebResourceResponse(
        nullptr, 404, L"Not Found", L"Content-Type: text/plain; charset=utf-8", response.put());
  } else {
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes->data()),
                                        static_cast<UINT>(bytes->size()));
    const std::string headers =
        "Content-Type: " + std::string(mime_type_for(key)) + "\r\nCache-Control: no-store";
    environment_->CreateWebResourceResponse(stream, 200, L"OK", wide(headers).c_str(),
                                            response.put());
    if (stream != nullptr) stream->Release();
  }
  if (response) args->put_Response(response.get());
}

void Win32Shell::fit_view() {
  if (!controller_) return;
  RECT client{};
  GetClientRect(window_, &client);
  controller_->put_Bounds(client);
}

void Win32Shell::set_inner_size(int width, int height, bool center) {
  const int dpi = static_cast<int>(dpi_of(window_));
  const int w = MulDiv(width, dpi, 96), h = MulDiv(height, dpi, 96);
  RECT was{};
  if (!center || !GetWindowRect(window_, &was)) {
    SetWindowPos(window_, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  // Around the same centre, kept inside the work area of the monitor the
  // window is on (its top-left corner wins when the window is the larger).
  POINT at{(was.left + was.right) / 2 - w / 2, (was.top + was.bottom) / 2 - h / 2};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) {
    at = place_in(monitor.rcWork, w, h, at.x, at.y);
  }
  SetWindowPos(window_, nullptr, at.x, at.y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Shell::show_file_dialog(const FileDialogRequest& request, Picked done) {
  dialogs_.emplace_back(request, std::move(done));
  PostMessageW(window_, kShowFileDialog, 0, 0);
}

void Win32Shell::run_file_dialog() {
  // One dialog at a time; the next waits for this one to close.
  if (dialog_open_ || dialogs_.empty()) return;
  auto [request, done] = std::move(dialogs_.front());
  dialogs_.pop_front();
  dialog_open_ = true;
  const bool save = request.kind == FileDialogRequest::Kind::save;
  std::optional<std::string> picked;
  ComPtr<IFileDialog> dialog;
  HRESULT hr = CoCreateInstance(
      save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
      save ? IID_IFileSaveDialog : IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put()));
  if (SUCCEEDED(hr)) {
    if (!request.title.empty()) dialog->SetTitle(wide(request.title).c_str());
    std::vector<std::wstring> names, patterns;
    for (const FileFilter& filter : request.filters) {
      std::string pattern;
      for (const std::string& ext : filter.extensions) {
        pattern += (pattern.empty() ? "*." : ";*.") + ext;
      }
      names.push_back(wide(filter.name));
      patterns.push_back(wide(pattern.empty() ? "*.*" : pattern));
    }
    std::vector<COMDLG_FILTERSPEC> specs;
    for (std::size_t i = 0; i < names.size(); ++i) {
      specs.push_back({names[i].c_str(), patterns[i].c_str()});
    }
    if (!specs.empty() && !request.folder) {
      dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
    }
    if (request.folder && !request.default_path.empty()) {
      IShellItem* folder = nullptr;
      if (SUCCEEDED(SHCreateItemFromParsingName(utf8_to_path(request.default_path).c_str(), nullptr,
                                                IID_IShellItem,
                                                reinterpret_cast<void**>(&folder)))) {
        dialog->SetFolder(folder);
        folder->Release();
      }
    }
    if (save && !request.filters.empty() && !request.filters.front().extensions.empty()) {
      dialog->SetDefaultExtension(wide(request.filters.front().extensions.front()).c_str());
    }
    if (save && !request.default_path.empty()) {
      const std::filesystem::path path = utf8_to_path(request.default_path);
      dialog->SetFileName(path.filename().c_str());
      if (path.has_parent_path()) {
        IShellItem* folder = nullptr;
        if (SUCCEEDED(SHCreateItemFromParsingName(path.parent_path().c_str(), nullptr,
                                                  IID_IShellItem,
                                                  reinterpret_cast<void**>(&folder)))) {
          dialog->SetFolder(folder);
          folder->Release();
        }
      }
    }
    FILEOPENDIALOGOPTIONS options{};
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_FORCEFILESYSTEM |
                       (save             ? FOS_OVERWRITEPROMPT
                        : request.folder ? FOS_PICKFOLDERS | FOS_PATHMUSTEXIST
                                         : FOS_FILEMUSTEXIST));
    if (SUCCEEDED(dialog->Show(window_))) {
      IShellItem* item = nullptr;
      if (SUCCEEDED(dialog->GetResult(&item))) {
        PWSTR path = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) picked = narrow(path);
        CoTaskMemFree(path);
        item->Release();
      }
    }
  }
  dialog_open_ = false;
  focus_page();
  done(std::move(picked));
  if (!dialogs_.empty()) PostMessageW(window_, kShowFileDialog, 0, 0);
}

void Win32Shell::drag() {
  // The page asks after its own mouse-down; when the button is already up
  // again, the move loop would stick to the pointer, so nothing happens.
  const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if ((GetAsyncKeyState(button) & 0x8000) == 0) return;
  POINT at{};
  GetCursorPos(&at);
  ReleaseCapture();
  PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}

LRESULT CALLBACK Win32Shell::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<Win32Shell*>(create->lpCreateParams)->window_ = window;
  }
  auto* shell = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (shell == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return shell->handle(message, wparam, lparam);
}

LRESULT Win32Shell::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      // Both forms: the whole window is client area. Passing either on to
      // DefWindowProc takes the frame off the web view's size.
      return 0;
    case WM_NCHITTEST: {
      // No resizing edges: everything is client, the page decides on drags.
      const LRESULT hit = DefWindowProcW(window_, message, wparam, lparam);
      return hit == HTCAPTION || hit == HTCLIENT ? hit : HTCLIENT;
    }
    case WM_SIZE:
      fit_view();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO:
      break;
    case WM_SETFOCUS:
      // The keys go to the page, not to the empty host window.
      focus_page();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) focus_page();
      break;
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (data == nullptr || data->dwData != kLaterStartTag || data->cbData > kLaterStartMaxBytes) {
        return FALSE;
      }
      auto args = read_later_start(
          std::string_view(static_cast<const char*>(data->lpData), data->cbData));
      if (!args) return FALSE;
      if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
      SetForegroundWindow(window_);
      if (page_loaded_) {
        hand_later_start_to_page(context_.commands, *args);
      } else {
        later_starts_.push_back(std::move(*args));
      }
      return TRUE;
    }
    case kRunScripts: {
      // Events wait while a new browser is being made (the page that comes
      // learns of a task's end from them or from get_running_task); answers
      // go to their own page only.
      std::deque<Win32PageScripts::Script> waiting;
      for (auto& script : scripts_.take()) {
        if (script.page != 0 && script.page != page_generation_) continue;
        if (!view_) {
          if (script.page == 0) waiting.push_back(std::move(script));
          continue;
        }
        view_->ExecuteScript(wide(script.text).c_str(), nullptr);
      }
      if (!waiting.empty()) scripts_.keep(std::move(waiting));
      return 0;
    }
    case kShowAlert:
      while (!alerts_.empty()) {
        const std::string text = std::move(alerts_.front());
        alerts_.pop_front();
        show_box(window_, context_.config.product_name, text, MB_ICONINFORMATION);
      }
      focus_page();
      return 0;
    case kShowNotice:
      while (!notices_.empty()) {
        auto [text, error] = std::move(notices_.front());
        notices_.pop_front();
        show_box(window_, context_.config.product_name, text,
                 error ? MB_ICONERROR : MB_ICONINFORMATION);
      }
      focus_page();
      return 0;
    case kPageLoaded:
      on_page_loaded();
      return 0;
    case kRecreate:
      recreate();
      return 0;
    case WM_TIMER:
      if (wparam == kLoadTimer) {
        KillTimer(window_, kLoadTimer);
        if (page_loaded_) return 0;
        std::fprintf(stderr, "vedozerud: the page has not loaded in time\n");
        if (show_box(window_, context_.config.product_name, std::string(kPageTimeout), MB_ICONERROR,
                     MB_YESNO) == IDYES) {
          SetTimer(window_, kLoadTimer, kLoadTimeoutMs, nullptr);
        } else {
          exit_status_ = 1;
          DestroyWindow(window_);
        }
      } else if (wparam == kIdleTimer && !busy()) {
        KillTimer(window_, kIdleTimer);
        DestroyWindow(window_);
      }
      return 0;
    case kShowFileDialog:
      run_file_dialog();
      return 0;
    case kStartDrag:
      drag();
      return 0;
    case kOpenUrl: {
      std::unique_ptr<std::string> url(reinterpret_cast<std::string*>(lparam));
      if (auto opened = open_url(*url); !opened) {
        std::fprintf(stderr, "vedozerud: %s\n", opened.error().c_str());
      }
      return 0;
    }
    case WM_APP + 10:
      fail_start(kCreateEnvironmentFailed, static_cast<HRESULT>(wparam));
      return 0;
    case WM_APP + 11:
      fail_start(kCreateControllerFailed, static_cast<HRESULT>(wparam));
      return 0;
    case WM_APP + 13: {
      std::unique_ptr<std::string> version(reinterpret_cast<std::string*>(lparam));
      std::fprintf(stderr, "vedozerud: cannot run the application: WebView2 %s is older than %s\n",
                   version->c_str(), kMinimumWebView2Version);
      exit_status_ = 2;
      offer_runtime_download(window_, context_.config.product_name,
                             runtime_too_old(*version, kMinimumWebView2Version));
      DestroyWindow(window_);
      return 0;
    }
    case WM_CLOSE:
      // Ending the process would cut a backup or restore off in the middle.
      if (busy()) {
        show_box(window_, context_.config.product_name, std::string(kBusyClosing), MB_ICONINFORMATION);
        focus_page();
        return 0;
      }
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      // A box still open in its own loop must not hand the keyboard to a closed view.
      page_loaded_ = false;
      scripts_.attach(nullptr);
      if (controller_) controller_->Close();
      PostQuitMessage(exit_status_);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

int Win32Shell::run() {
  // Shown once the page has drawn (kPageLoaded): no black or white flash.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return exit_status_;
}

std::optional<std::wstring> env_value(const wchar_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), needed));
  if (value.empty()) return std::nullopt;
  return value;
}

std::filesystem::path program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return std::filesystem::path(path).parent_path();
}

}  // namespace

int run_window(int, char**, AppContext context) {
  become_dpi_aware();
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::fprintf(stderr, "vedozerud: cannot run the application: COM could not start\n");
    return 1;
  }
  const std::string title = context.config.product_name;
  std::optional<std::filesystem::path> named;
  if (auto value = env_value(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER")) named = *value;
  auto runtime = find_webview2_runtime(named, program_folder());
  if (!runtime) {
    // A double-click that shows nothing would leave the user guessing.
    std::fprintf(stderr, "vedozerud: cannot run the application: %s\n", runtime.error().c_str());
    offer_runtime_download(nullptr, title,
                           std::string(kRuntimeMissing));
    return 2;
  }
  auto entry = load_webview2_runtime(*runtime);
  if (!entry) {
    std::fprintf(stderr, "vedozerud: cannot run the application: %s\n", entry.error().c_str());
    show_box(nullptr, title, failure_text(kLoadRuntimeFailed, entry.error()), MB_ICONERROR);
    return 2;
  }
  // The shell lives until the process ends: its tasks answer through it.
  auto* shell = new Win32Shell(std::move(context));
  // As the runtime's loader does, a data folder named by the environment wins.
  if (auto folder = env_value(L"WEBVIEW2_USER_DATA_FOLDER")) shell->set_data_folder(*folder);
  if (auto created = shell->create(*entry, runtime->kind); !created) {
    std::fprintf(stderr, "vedozerud: cannot run the application: %s\n", created.error().c_str());
    show_box(nullptr, title, created.error(), MB_ICONERROR);
    return 1;
  }
  const int status = shell->run();
  // A task still running (a backup or restore whose browser process went
  // away, or a listing) ends first.
  shell->wait_for_tasks();
  return status;
}

}  // namespace vedo::host
