// The window on Linux: one GTK window holding a WebKitGTK web view, the page
// served from the embedded assets under the page scheme, and the bridge
// behind the page's host object.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>

#include "host/assets.h"
#include "host/messages.h"
#include "host/shell.h"
#include "host/single_instance.h"

namespace vedo::host {
namespace {

// Where scripts from any thread end up: the web view, if it still exists.
struct ReplyTarget {
  GWeakRef view;
  // Counts the pages the view has held: a page reloaded after its web
  // process ended numbers its calls from 1 again and must not get the
  // answers meant for the one before. Used on the UI thread only.
  std::uint64_t page = 1;
  explicit ReplyTarget(WebKitWebView* v) { g_weak_ref_init(&view, v); }
  ~ReplyTarget() { g_weak_ref_clear(&view); }
  ReplyTarget(const ReplyTarget&) = delete;
  ReplyTarget& operator=(const ReplyTarget&) = delete;
};

struct PendingScript {
  std::shared_ptr<ReplyTarget> target;
  std::string script;
  /// The page it is meant for; 0 for whichever page is there.
  std::uint64_t page = 0;
};

gboolean deliver_script(gpointer data) {
  std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
  if (pending->page != 0 && pending->page != pending->target->page) return G_SOURCE_REMOVE;
  // A window that has closed gets nothing; the script is dropped.
  if (gpointer view = g_weak_ref_get(&pending->target->view)) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), pending->script.c_str(), -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    g_object_unref(view);
  }
  return G_SOURCE_REMOVE;
}

// Hands scripts to the main loop; idle sources of one priority run in the
// order they were added.
class GtkPageScripts final : public PageScripts {
 public:
  void attach(WebKitWebView* view) { target_ = std::make_shared<ReplyTarget>(view); }
  void run_on_ui_thread(std::string script) override { run_for_page(0, std::move(script)); }
  void run_for_page(std::uint64_t page, std::string script) {
    g_idle_add(deliver_script, new PendingScript{target_, std::move(script), page});
  }
  /// The page now shown (UI thread).
  std::uint64_t page() const { return target_->page; }
  void next_page() { ++target_->page; }

 private:
  std::shared_ptr<ReplyTarget> target_;
};

void set_fixed_size(GtkWindow* window, int width, int height) {
  // Equal minimum and maximum keep the edges fixed and still let the window
  // shrink later; plain non-resizable sizing follows the web view instead.
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_default_size(window, width, height);
  gtk_window_resize(window, width, height);
}

// The top-left corner that keeps the centre of a `from_width` x `from_height`
// window at (x, y) in place for one of `width` x `height`.
void keep_centre(GtkWindow* window, int from_width, int from_height, int width, int height) {
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_move(window, x + (from_width - width) / 2, y + (from_height - height) / 2);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
  const std::string key = asset_key_for_url(webkit_uri_scheme_request_get_uri(request));
  auto bytes = key.empty() ? Result<std::string>(fail("not a page address")) : load_asset(key);
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, bytes.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* owned = new std::string(std::move(*bytes));
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(mime_type_for(key)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

std::string user_folder(const char* base, const std::string& identifier) {
  gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

class GtkShell final : public Window {
 public:
  explicit GtkShell(AppContext context)
      : context_(std::move(context)), bridge_(*this, context_.commands, runner_) {}

  Status create();
  void show() { gtk_window_present(window_); }
  void wait_for_tasks() { runner_.wait_for_tasks(); }
  /// Later starts of the program come here, as long as the window lives.
  void listen_for_later_starts();
  bool failed() const { return failed_; }

  void minimize() override { gtk_window_iconify(window_); }
  void close() override { gtk_window_close(window_); }
  void set_inner_size(int width, int height, bool center) override;
  void start_dragging() override;
  void show_file_dialog(const FileDialogRequest& request, Picked done) override;
  void show_message(const std::string& text, bool error) override;
  void open_external(const std::string& url) override;
  // GTK shows the window only with the web view's first frame: nothing to paint before it.
  void set_background(std::uint32_t) override {}

 private:
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  void show_notice(const char* text);

  AppContext context_;
  ThreadRunner runner_;
  Bridge bridge_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkPageScripts scripts_;
  bool page_loaded_ = false;
  bool failed_ = false;
  // The last primary press on the page: a drag starts from it.
  bool pressed_ = false;
  guint press_button_ = 0;
  gint press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
};

Status GtkShell::create() {
  const AppConfig& config = context_.config;
  const WindowSettings& settings = config.window;

  // Local storage must survive a restart and stay per user.
  const std::string data_dir = user_folder(g_get_user_data_dir(), config.identifier);
  const std::string cache_dir = user_folder(g_get_user_cache_dir(), config.identifier);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (web_context == nullptr) return fail("the web context could not be created");

  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_page_file, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string channel(kMessageChannel);
  if (!webkit_user_content_manager_register_script_message_handler(content, channel.c_str())) {
    return fail("the page channel could not be registered");
  }
  g_signal_connect(content, ("script-message-received::" + channel).c_str(),
                   G_CALLBACK(on_script_message), this);
  // Translucent parts of the page show the desktop only through a
  // compositor; without one the page draws its solid colours.
  GdkScreen* default_screen = gdk_screen_get_default();
  const bool backdrop = settings.transparent && default_screen != nullptr &&
                        gdk_screen_get_rgba_visual(default_screen) != nullptr &&
                        gdk_screen_is_composited(default_screen);
  WebKitUserScript* traits_script = webkit_user_script_new(
      window_traits_script(backdrop).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, traits_script);
  webkit_user_script_unref(traits_script);
  const std::string script(host_object_script());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);
  if (view == nullptr) return fail("the web view could not be created");
  view_ = WEBKIT_WEB_VIEW(view);
  scripts_.attach(view_);
  set_page_event_target(&scripts_);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(window);
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_role(window_, settings.label.c_str());
  gtk_window_set_decorated(window_, settings.decorated ? TRUE : FALSE);
  set_fixed_size(window_, settings.width, settings.height);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (settings.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    // Without a compositor an RGBA window shows garbage where the page is
    // translucent; the page's own opaque background is the better fallback.
    if (rgba != nullptr && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(window, rgba);
      gtk_widget_set_app_paintable(window, TRUE);
    }
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }

  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view_, page_url(config.entry).c_str());
  return {};
}

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    shell->pressed_ = true;
    shell->press_button_ = event->button;
    shell->press_x_ = static_cast<gint>(event->x_root);
    shell->press_y_ = static_cast<gint>(event->y_root);
    shell->press_time_ = event->time;
  }
  return FALSE;
}

void GtkShell::start_dragging() {
  if (!pressed_) return;
  // The page asks after its own mouse-down; when the button is already up
  // again, a move would stick to the pointer, so nothing happens.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_window, gdk_seat_get_pointer(seat), nullptr, nullptr, &mask);
  if ((mask & GDK_BUTTON1_MASK) == 0) return;
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_), press_x_, press_y_,
                             press_time_);
}

void GtkShell::show_file_dialog(const FileDialogRequest& request, Picked done) {
  const bool save = request.kind == FileDialogRequest::Kind::save;
  const GtkFileChooserAction action = save             ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                       : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string_view accept = save ? kDialogSave : request.folder ? kDialogChooseFolder : kDialogOpen;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      request.title.empty() ? nullptr : request.title.c_str(), window_, action,
      kDialogCancel.data(), GTK_RESPONSE_CANCEL, accept.data(), GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (request.folder && !request.default_path.empty()) {
    gtk_file_chooser_set_current_folder(chooser, request.default_path.c_str());
  }
  for (const FileFilter& f : request.filters) {
    if (request.folder) break;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gchar* upper = g_ascii_strup(ext.c_str(), -1);
      gtk_file_filter_add_pattern(filter, (std::string("*.") + upper).c_str());
      g_free(upper);
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.default_path.empty()) {
      gchar* name = g_path_get_basename(request.default_path.c_str());
      if (request.default_path.find('/') != std::string::npos) {
        gchar* folder = g_path_get_dirname(request.default_path.c_str());
        gtk_file_chooser_set_current_folder(chooser, folder);
        g_free(folder);
      }
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(name);
    }
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 760, 520);
  auto* pending = new Picked(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Picked> picked(static_cast<Picked*>(data));
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         gchar* utf8 = g_filename_to_utf8(file, -1, nullptr, nullptr, nullptr);
                         path = utf8 != nullptr ? utf8 : file;
                         g_free(utf8);
                         g_free(file);
                       }
                     }
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*picked)(std::move(path));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string message = text;
  g_free(text);
  GtkPageScripts& scripts = shell->scripts_;
  const std::uint64_t page = scripts.page();
  shell->bridge_.receive(message, [&scripts, page](std::uint64_t id, Result<Json> outcome) {
    // Task commands answer from their worker thread: hand over to the UI thread.
    scripts.run_for_page(page, settle_script(id, outcome));
  });
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The window only ever shows its own page; links leave through the opener.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
      !asset_key_for_url(uri).empty()) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean GtkShell::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  auto* shell = static_cast<GtkShell*>(self);
  // The alert completes as soon as this returns, so the page script goes on
  // while the box stays open.
  GtkWidget* box =
      gtk_message_dialog_new(shell->window_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                             GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), shell->context_.config.product_name.c_str());
  gtk_window_set_modal(GTK_WINDOW(box), FALSE);
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
  return TRUE;
}

void GtkShell::set_inner_size(int width, int height, bool center) {
  int from_width = 0, from_height = 0;
  gtk_window_get_size(window_, &from_width, &from_height);
  set_fixed_size(window_, width, height);
  if (center) keep_centre(window_, from_width, from_height, width, height);
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkShell*>(self)->page_loaded_ = true;
}

void GtkShell::on_web_process_terminated(WebKitWebView* view,
                                         WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (!shell->page_loaded_) {
    std::fprintf(stderr, "vedozerud: cannot run the application: the web process ended (%s)\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
    shell->failed_ = true;
    gtk_main_quit();
    return;
  }
  // A page that was running comes back fresh rather than leaving a blank
  // window; it asks for a running task itself.
  shell->page_loaded_ = false;
  shell->scripts_.next_page();
  webkit_web_view_reload(view);
}


void GtkShell::show_notice(const char* text) { show_message(text, false); }

void GtkShell::show_message(const std::string& text, bool error) {
  // Not modal, like an alert: the page goes on while it is open.
  GtkWidget* box = gtk_message_dialog_new(window_, GTK_DIALOG_DESTROY_WITH_PARENT,
                                          error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), context_.config.product_name.c_str());
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // Ending the process would cut a backup or restore off in the middle.
  if (shell->context_.commands.running && shell->context_.commands.running->busy()) {
    shell->show_notice(kBusyClosing.data());
    return TRUE;
  }
  return FALSE;
}

struct LaterStart {
  GtkShell* shell;
  std::vector<std::string> args;
};

void GtkShell::open_external(const std::string& url) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::string> url(static_cast<std::string*>(data));
        if (auto opened = open_url(*url); !opened) {
          std::fprintf(stderr, "vedozerud: %s\n", opened.error().c_str());
        }
        return G_SOURCE_REMOVE;
      },
      new std::string(url));
}

void GtkShell::listen_for_later_starts() {
  if (!context_.instance) return;
  context_.instance->listen([this](std::vector<std::string> args) {
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<LaterStart> later(static_cast<LaterStart*>(data));
          GtkShell* shell = later->shell;
          gtk_window_present_with_time(shell->window_, GDK_CURRENT_TIME);
          hand_later_start_to_page(shell->context_.commands, later->args);
          return G_SOURCE_REMOVE;
        },
        new LaterStart{this, std::move(args)});
  });
}

}  // namespace

int run_window(int argc, char** argv, AppContext context) {
  g_set_prgname(context.config.identifier.c_str());
  g_set_application_name(context.config.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    std::fprintf(stderr, "vedozerud: cannot run the application: cannot open display %s\n",
                 display != nullptr && *display != '\0' ? display : "(DISPLAY is not set)");
    return 1;
  }
  // The shell lives until the process ends: its tasks answer through it.
  auto* shell = new GtkShell(std::move(context));
  if (auto created = shell->create(); !created) {
    std::fprintf(stderr, "vedozerud: cannot run the application: %s\n", created.error().c_str());
    return 1;
  }
  shell->show();
  shell->listen_for_later_starts();
  gtk_main();
  // A task still running (the window refuses to close during a backup or a
  // restore, but a listing may be under way) ends first.
  shell->wait_for_tasks();
  return shell->failed() ? 1 : 0;
}

}  // namespace vedo::host
