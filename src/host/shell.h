// What the window must offer the page, whatever toolkit draws it: the fixed
// configuration, the page's own address scheme, the window operations and
// dialogs, the URL opener, and the bridge that turns page messages into calls.
// Two back ends implement `Window` and `PageScripts` and reuse everything else
// here: shell_gtk.cpp (GTK + WebKitGTK, Linux) and shell_win32.cpp (Win32 +
// WebView2, Windows).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/background.h"
#include "commands/commands.h"
#include "core/json.h"
#include "core/result.h"

namespace vedo::host {

struct WindowSettings {
  std::string label = "main";
  std::string title = "Tidewell SketchUp VedoZerud";
  /// Inner size in logical pixels.
  int width = 860;
  int height = 685;
  bool resizable = false;
  bool maximizable = false;
  bool decorated = false;
  /// The web view's background is fully transparent black.
  bool transparent = true;
};

struct AppConfig {
  std::string product_name = "澄岚SketchUp环境同步工具";
  std::string version{commands::kAppVersion};
  std::string identifier = "com.tidewell-vedo-zerud.app";
  /// Page entry, a key of the embedded assets without its leading "/".
  std::string entry = "index.html";
  WindowSettings window;
};

class InstanceClaim;

/// Everything the window needs at start, built once before it is created.
struct AppContext {
  AppConfig config;
  vedo::commands::CommandContext commands;
  /// This user's one window claim; null when it could not be checked.
  std::shared_ptr<InstanceClaim> instance;
};

/// The page event that tells of the end of a backup or restore (the
/// get_running_task snapshot).
inline constexpr std::string_view kTaskEndedEvent = "task-ended";
/// The page event that carries a later start's command line: {"args": [...]}.
inline constexpr std::string_view kLaterStartEvent = "later-start";
/// Gives a later start's command line to the page, unless a backup or
/// restore runs (the window only comes to the front then). True when given.
bool hand_later_start_to_page(const commands::CommandContext& commands,
                              const std::vector<std::string>& args);

/// Builds the context: the configuration plus a check that the page entry is
/// embedded and readable.
Result<AppContext> build_app_context(std::vector<std::string> cli_args);

/// Opens the display, creates the window with the page in it and runs the
/// event loop until the window closes. Gives the process's exit status; a
/// display, runtime or window that can't be made is reported on standard error
/// (and, on Windows, in a message box).
int run_window(int argc, char** argv, AppContext context);

/// Runs `work` on a thread with a stack of `stack_bytes` and waits for it.
/// False when no such thread could be made (nothing ran).
bool run_on_big_stack(std::size_t stack_bytes, std::function<void()> work);

/// The page's own origin, so that "styles.css" and "/main.js" resolve to the
/// embedded keys. WebKitGTK serves a scheme of our own; WebView2 intercepts
/// requests to an https host that no network can answer.
inline constexpr std::string_view kPageScheme = "vedo";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "vedo://localhost";
inline constexpr std::string_view kWebView2PageOrigin = "https://vedo.localhost";
/// origin + "/" + entry.
std::string page_url(std::string_view entry, std::string_view origin = kPageOrigin);
/// The asset key ("/main.js") of an address under `origin`; "/index.html"
/// for the bare root. Empty when the address is not the page's own.
std::string asset_key_for_url(std::string_view url, std::string_view origin = kPageOrigin);

/// The script that tells the page what the window can draw, run at document
/// start before the host object's: `backdrop` when a system backdrop shows
/// through translucent parts of the page (otherwise the page draws solid).
std::string window_traits_script(bool backdrop);

/// Name of the one script message channel the page posts to.
inline constexpr std::string_view kMessageChannel = "vedoHost";
/// The page-side host object, the drag-handle and link-click handling; run at
/// document start in the top frame, before the page's script.
std::string_view host_object_script();
/// Script that settles the page's pending call `id` with `outcome`.
std::string settle_script(std::uint64_t id, const Result<Json>& outcome);
/// Script that hands `detail` to the page's listeners of event `name`
/// (registered with `vedoHost.on(name, listener)`).
std::string event_script(std::string_view name, const Json& detail);

/// The page as seen from native code: scripts to run in it. Each back end
/// hands the text over to its UI thread.
class PageScripts {
 public:
  virtual ~PageScripts() = default;
  /// May be called from any thread; scripts run on the UI thread in the order
  /// given. A page that is gone drops them.
  virtual void run_on_ui_thread(std::string script) = 0;
};

/// Sends events to the page from any thread (progress of a long command, for
/// example); they reach the page's listeners on the UI thread.
class PageEvents {
 public:
  explicit PageEvents(PageScripts& scripts) : scripts_(scripts) {}
  void emit(std::string_view name, const Json& detail) {
    scripts_.run_on_ui_thread(event_script(name, detail));
  }

 private:
  PageScripts& scripts_;
};

/// Sends `name` with `detail` to the page of this process's window, from any
/// thread. Dropped before a back end has set its page scripts as the target.
void emit_page_event(std::string_view name, const Json& detail);
/// Where emit_page_event sends to; each back end sets its own once, when its
/// page scripts exist (they outlive every task thread).
void set_page_event_target(PageScripts* scripts);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogRequest {
  enum class Kind { save, open };
  Kind kind = Kind::open;
  std::string title;
  std::vector<FileFilter> filters;
  /// Proposed file name, or a path whose last part is the name (save only);
  /// the folder shown first when choosing a folder.
  std::string default_path;
  /// Open only: a folder is chosen, not a file (filters don't apply).
  bool folder = false;
};

/// Reads the page's dialog options ({title, filters, defaultPath, folder});
/// absent members are empty.
Result<FileDialogRequest> read_file_dialog_request(FileDialogRequest::Kind kind,
                                                   const Json& options);

/// The current window, as the page may drive it. Every call comes on the UI thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual void minimize() = 0;
  virtual void close() = 0;
  /// Inner size in logical pixels. With `center`, the window keeps the
  /// centre it had (on screen, within the work area) instead of its top-left
  /// corner.
  virtual void set_inner_size(int width, int height, bool center) = 0;
  /// Moves the window with the mouse from the press that is in progress.
  virtual void start_dragging() = 0;
  /// Null when the user cancels. `done` is called once, on the UI thread.
  using Picked = std::function<void(std::optional<std::string>)>;
  virtual void show_file_dialog(const FileDialogRequest& request, Picked done) = 0;
  /// A box over the window; `error` picks the failure icon, otherwise the
  /// notice icon. The page goes on at once.
  virtual void show_message(const std::string& text, bool error) = 0;
  /// Opens an address already checked by check_openable_url in the user's
  /// default handler, without holding up the page's answer.
  virtual void open_external(const std::string& url) = 0;
  /// The page's solid background (0xRRGGBB), kept for the next start: what
  /// the window shows where the page has not drawn yet.
  virtual void set_background(std::uint32_t rgb) = 0;
};

/// 0xRRGGBB of "#rrggbb" (either case); fails on anything else.
Result<std::uint32_t> read_background_colour(const Json& value);

/// The shell service the page reaches through the command call.
inline constexpr std::string_view kOpenUrlService = "plugin:opener|open_url";
/// Ok for http, https, mailto and tel addresses; otherwise the refusal message.
Status check_openable_url(std::string_view url);
/// Opens an allowed address in the user's default handler, without a shell
/// (url_opener_xdg.cpp on Linux, url_opener_win32.cpp on Windows).
Status open_url(std::string_view url);

/// Runs each task command on a thread of its own; the dispatcher never waits.
/// Where no thread can be made, the work runs on the caller's thread so that
/// the call is still answered. The window waits for the tasks still running
/// (wait_for_tasks) before the process ends.
class ThreadRunner final : public commands::TaskRunner {
 public:
  void spawn(std::function<void()> work) override;
  void wait_for_tasks() { threads_.wait(); }

 private:
  Background threads_;
};

/// Turns messages from the page into command calls, window operations and
/// dialogs, and answers each one by its call id.
class Bridge {
 public:
  /// `answer` may be called from any thread (task commands answer from a
  /// worker); the shell moves it to the UI thread.
  using Answer = std::function<void(std::uint64_t id, Result<Json> outcome)>;

  Bridge(Window& window, commands::CommandContext context, commands::TaskRunner& runner)
      : window_(window), context_(std::move(context)), runner_(runner) {}

  /// Handles one message text. A message without a readable call id cannot be
  /// answered and is dropped; every other message is answered exactly once.
  void receive(std::string_view message, Answer answer);

 private:
  Result<Json> invoke(std::uint64_t id, const Json& message, const Answer& answer, bool& pending);
  Window& window_;
  commands::CommandContext context_;
  commands::TaskRunner& runner_;
};

}  // namespace vedo::host
