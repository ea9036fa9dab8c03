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
#include "host/shell.h"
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
constexpr wchar_t kWindowClass[] = L"VedoZerudWindow";
constexpr char kRuntimeDownload[] = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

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

// The one box of the program; the box is modal, so it never runs inside a
// runtime event.
void show_box(HWND owner, const std::string& title, const std::string& text, UINT icon) {
  MessageBoxW(owner, wide(text).c_str(), wide(title).c_str(), MB_OK | icon);
}

class Win32Shell;

// Scripts for the page from any thread: queued, then run by the UI thread on
// kRunScripts, in order.
class Win32PageScripts final : public PageScripts {
 public:
  void attach(HWND window) {
    std::lock_guard lock(mutex_);
    window_ = window;
  }
  void run_on_ui_thread(std::string script) override {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return;
    queue_.push_back(std::move(script));
    // One wake-up for any number of queued scripts.
    if (queue_.size() == 1) PostMessageW(window_, kRunScripts, 0, 0);
  }
  std::deque<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(queue_, {});
  }

 private:
  std::mutex mutex_;
  HWND window_ = nullptr;
  std::deque<std::string> queue_;
};

class Win32Shell final : public Window {
 public:
  explicit Win32Shell(AppContext context)
      : context_(std::move(context)), bridge_(*this, context_.commands, runner_) {}

  // Creates the window and starts the runtime; the rest happens in callbacks.
  Status create(wv2::CreateWebViewEnvironmentWithOptionsInternalFn entry, int runtime_kind);
  int run();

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
  void fail_start(const std::string& step, HRESULT code);
  void fit_view();
  void run_file_dialog();
  void drag();
  void serve(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);

  AppContext context_;
  DetachedThreadRunner runner_;
  Bridge bridge_;
  Win32PageScripts scripts_;
  HWND window_ = nullptr;
  ComPtr<wv2::ICoreWebView2Environment> environment_;
  ComPtr<wv2::ICoreWebView2Controller> controller_;
  ComPtr<wv2::ICoreWebView2> view_;
  int exit_status_ = 0;
  std::deque<std::string> alerts_;
  std::deque<std::pair<FileDialogRequest, Picked>> dialogs_;
  bool dialog_open_ = false;
};

Status Win32Shell::create(wv2::CreateWebViewEnvironmentWithOptionsInternalFn entry,
                          int runtime_kind) {
  const WindowSettings& settings = context_.config.window;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassExW(&window_class) == 0) return fail("the window class could not be registered");

  // Centred on the primary monitor's work area, in its pixels.
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const UINT dpi = dpi_of(nullptr);
  const int width = MulDiv(settings.width, static_cast<int>(dpi), 96);
  const int height = MulDiv(settings.height, static_cast<int>(dpi), 96);
  const int x = work.left + (work.right - work.left - width) / 2;
  const int y = work.top + (work.bottom - work.top - height) / 2;
  // A caption and system menu keep the taskbar's minimize and close and the
  // system shadow; WM_NCCALCSIZE then gives the frame to the client area.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  window_ = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, wide(settings.title).c_str(), style, x,
                            y, width, height, nullptr, nullptr, instance, this);
  if (window_ == nullptr) return fail("the window could not be created");
  scripts_.attach(window_);
  set_page_event_target(&scripts_);

  const MARGINS shadow{0, 0, 1, 0};
  DwmExtendFrameIntoClientArea(window_, &shadow);
  const int backdrop = DWMSBT_TRANSIENTWINDOW;
  DwmSetWindowAttribute(window_, DWMWA_SYSTEMBACKDROP_TYPE, &backdrop, sizeof backdrop);
  // Recompute the frame now that WM_NCCALCSIZE answers for it.
  SetWindowPos(window_, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  // Local storage lives under the user's local application data.
  std::wstring data_folder;
  PWSTR local = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
    data_folder = std::wstring(local) + L"\\" + wide(context_.config.identifier);
  }
  CoTaskMemFree(local);

  auto* done = make_handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this](HRESULT result, wv2::ICoreWebView2Environment* environment) {
        return on_environment(result, environment);
      });
  const HRESULT started = with_handler(done, [&](auto* handler) {
    return entry(true, runtime_kind, data_folder.empty() ? nullptr : data_folder.c_str(), nullptr,
                 handler);
  });
  if (FAILED(started)) {
    return fail("创建 WebView2 环境失败: " + system_message(started));
  }
  return {};
}

void Win32Shell::fail_start(const std::string& step, HRESULT code) {
  const std::string text = step + ": " + system_message(code);
  std::fprintf(stderr, "vedozerud: cannot run the application: %s\n", text.c_str());
  exit_status_ = 1;
  show_box(window_, context_.config.product_name, text, MB_ICONERROR);
  DestroyWindow(window_);
}

HRESULT Win32Shell::on_environment(HRESULT result, wv2::ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    // The box is modal: not inside the runtime's callback.
    PostMessageW(window_, WM_APP + 10, static_cast<WPARAM>(result == S_OK ? E_FAIL : result), 0);
    return S_OK;
  }
  environment->AddRef();
  environment_.reset(environment);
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

  if (context_.config.window.transparent) {
    ComPtr<wv2::ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(controller_->QueryInterface(wv2::ICoreWebView2Controller2::kIid,
                                              reinterpret_cast<void**>(controller2.put())))) {
      controller2->put_DefaultBackgroundColor(wv2::COREWEBVIEW2_COLOR{0, 0, 0, 0});
    }
  }
  ComPtr<wv2::ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
    settings->put_IsWebMessageEnabled(TRUE);
    // Script dialogs come to us (ScriptDialogOpening) instead of the runtime's own.
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
  }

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
            PageScripts& scripts = scripts_;
            bridge_.receive(text.utf8(), [&scripts](std::uint64_t id, Result<Json> outcome) {
              // Task commands answer from their worker thread: hand over to the UI thread.
              scripts.run_on_ui_thread(settle_script(id, outcome));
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
                         args->get_ProcessFailedKind(&kind);
                         // A page that was running comes back fresh rather than leaving a
                         // blank window; a browser that is gone can't.
                         if (kind == wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                           PostMessageW(window_, WM_APP + 12, 0, 0);
                         } else if (view_) {
                           view_->Reload();
                         }
                         return S_OK;
                       }),
                   [&](auto* h) { return view_->add_ProcessFailed(h, &token); });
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
  return view_->Navigate(wide(page_url(context_.config.entry, origin)).c_str());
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
  int left = (was.left + was.right) / 2 - w / 2;
  int top = (was.top + was.bottom) / 2 - h / 2;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) {
    const RECT& area = monitor.rcWork;
    if (left > area.right - w) left = area.right - w;
    if (top > area.bottom - h) top = area.bottom - h;
    if (left < area.left) left = area.left;
    if (top < area.top) top = area.top;
  }
  SetWindowPos(window_, nullptr, left, top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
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
    if (!specs.empty()) dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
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
                       (save ? FOS_OVERWRITEPROMPT : FOS_FILEMUSTEXIST));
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
    case kRunScripts:
      for (const std::string& script : scripts_.take()) {
        if (view_) view_->ExecuteScript(wide(script).c_str(), nullptr);
      }
      return 0;
    case kShowAlert:
      while (!alerts_.empty()) {
        const std::string text = std::move(alerts_.front());
        alerts_.pop_front();
        show_box(window_, context_.config.product_name, text, MB_ICONINFORMATION);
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
      fail_start("创建 WebView2 环境失败", static_cast<HRESULT>(wparam));
      return 0;
    case WM_APP + 11:
      fail_start("创建 WebView2 控件失败", static_cast<HRESULT>(wparam));
      return 0;
    case WM_APP + 12:
      fail_start("WebView2 浏览器进程已退出", E_ABORT);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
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
  ShowWindow(window_, SW_SHOW);
  UpdateWindow(window_);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return exit_status_;
}

std::optional<std::filesystem::path> env_folder() {
  const DWORD needed = GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  value.resize(
      GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", value.data(), needed));
  return std::filesystem::path(value);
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
  auto runtime = find_webview2_runtime(env_folder(), program_folder());
  if (!runtime) {
    // A double-click that shows nothing would leave the user guessing.
    std::fprintf(stderr, "vedozerud: cannot run the application: %s\n", runtime.error().c_str());
    show_box(nullptr, title,
             std::string("本程序需要 Microsoft Edge WebView2 运行时，但此电脑上没有找到。\n\n"
                         "请从微软官网下载并安装后再打开本程序：\n") +
                 kRuntimeDownload,
             MB_ICONERROR);
    return 2;
  }
  auto entry = load_webview2_runtime(*runtime);
  if (!entry) {
    std::fprintf(stderr, "vedozerud: cannot run the application: %s\n", entry.error().c_str());
    show_box(nullptr, title, "加载 WebView2 运行时失败: " + entry.error(), MB_ICONERROR);
    return 2;
  }
  // The shell lives until the process ends: task threads may still hold it.
  auto* shell = new Win32Shell(std::move(context));
  if (auto created = shell->create(*entry, runtime->kind); !created) {
    std::fprintf(stderr, "vedozerud: cannot run the application: %s\n", created.error().c_str());
    show_box(nullptr, title, created.error(), MB_ICONERROR);
    return 1;
  }
  return shell->run();
}

}  // namespace vedo::host
