/*
 * Turns the page's messages into window operations and commands, and their results back into
 * script text for the page. Bridge::receive parses a message and takes its id, invoke runs the
 * operation, and the answer goes out at once or later from a dialog or command callback. Messages
 * without a usable id are dropped, since there is no call to settle. The rest builds the start
 * context, maps addresses to embedded asset keys and sends events to one process-wide target,
 * which is null until it is set.
 */
#include "host/shell.h"

#include <array>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "core/text.h"
#include "host/assets.h"
#include "host/host_script.h"

namespace vedo::host {
namespace {

constexpr std::array<std::string_view, 4> kOpenableSchemes = {"http", "https", "mailto", "tel"};

// The scheme of an absolute address, lower-cased; empty when there is none.
std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // A scheme begins with a letter; digits, "+", "-" and "." may only follow it. "HTTPS:x" gives
    // "https", while "1a:x" gives an empty text, which matches no allowed scheme.
    if (!alpha && !(i > 0 && other)) return {};
    scheme += ascii_lower(c);
  }
  return scheme;
}

// An id marks a message that can be answered. Requiring an object here also lets op_of and invoke
// call find on the message without checking its type again.
std::optional<std::uint64_t> call_id(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto it = message.find("id");
  if (it == message.end()) return std::nullopt;
  return json_unsigned(*it);
}

std::string op_of(const Json& message) {
  const auto it = message.find("op");
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<int> logical_size(const Json& message, const char* key) {
  const auto it = message.find(key);
  if (it == message.end() || !it->is_number()) {
    return fail(std::string("window size needs a number for ") + key);
  }
  const double value = it->get<double>();
  // The negated test also refuses NaN, and the upper bound keeps the cast within int. A fraction
  // is cut off: 800.9 becomes 800, and 0.5 is below the range.
  if (!(value >= 1 && value <= 100000)) {
    return fail(std::string("window size out of range for ") + key);
  }
  return static_cast<int>(value);
}

// True only for `"center": true`; a missing member keeps the top-left corner.
Result<bool> center_flag(const Json& message) {
  const auto it = message.find("center");
  if (it == message.end() || it->is_null()) return false;
  if (!it->is_boolean()) return fail("window size needs true or false for center");
  return it->get<bool>();
}

// Not owned. Events may come from worker threads while the target is set or cleared; the atomic
// covers the pointer alone, so the object must outlive any emit already using it.
std::atomic<PageScripts*> event_target{nullptr};

}  // namespace

void emit_page_event(std::string_view name, const Json& detail) {
  if (PageScripts* scripts = event_target.load()) PageEvents(*scripts).emit(name, detail);
}

void set_page_event_target(PageScripts* scripts) { event_target.store(scripts); }

Result<AppContext> build_app_context(std::vector<std::string> cli_args) {
  AppContext context;
  const std::string entry_key = "/" + context.config.entry;
  if (find_asset(entry_key) == nullptr) {
    return fail("the page entry " + entry_key + " is not embedded");
  }
  // Unpacked only to prove that the entry page is intact; the bytes are dropped. A damaged page
  // thus stops the start before a window is opened.
  auto entry = load_asset(entry_key);
  if (!entry) return fail(std::move(entry.error()));
  context.commands.cli_args = std::move(cli_args);
  context.commands.running = std::make_shared<commands::RunningTask>();
  return context;
}

bool hand_later_start_to_page(const commands::CommandContext& commands,
                              const std::vector<std::string>& args) {
  // A request in the middle of a restore would pull the page away from it.
  if (commands.running && commands.running->busy()) return false;
  // True means only that the event was emitted; without a target it is dropped silently.
  emit_page_event(kLaterStartEvent, Json{{"args", args}});
  return true;
}

std::string page_url(std::string_view entry, std::string_view origin) {
  return std::string(origin) + "/" + std::string(entry);
}

std::string asset_key_for_url(std::string_view url, std::string_view origin) {
  if (url.substr(0, origin.size()) != origin) return {};
  std::string_view rest = url.substr(origin.size());
  if (!rest.empty() && rest.front() != '/') return {};
  // Query and fragment go before the lookup, so "/main.js?v=2#top" becomes "/main.js" and "/?a"
  // becomes the index page.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest == "/") return "/index.html";
  return std::string(rest);
}

std::string_view host_object_script() { return kHostObjectScript; }

std::string window_traits_script(bool backdrop) {
  return std::string("Object.defineProperty(window, '__vedoWindowTraits', { value: Object.freeze({ "
                     "backdrop: ") +
         (backdrop ? "true" : "false") + " }) });";
}

// A failure passes its error text as the value: id 7 failing with "x" gives window.__vedoSettle(7,
// false, "x");
std::string settle_script(std::uint64_t id, const Result<Json>& outcome) {
  const Json value = outcome ? *outcome : Json(outcome.error());
  // Replacement characters rather than a throw: a command may return a path
  // that isn't valid UTF-8, and the call must still be settled.
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return "window.__vedoSettle(" + std::to_string(id) + ", " + (outcome ? "true" : "false") + ", " +
         text + ");";
}

std::string event_script(std::string_view name, const Json& detail) {
  const std::string name_text =
      Json(std::string(name)).dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::string detail_text = detail.dump(-1, ' ', false, Json::error_handler_t::replace);
  return "window.__vedoEmit(" + name_text + ", " + detail_text + ");";
}

// Members of the wrong type are skipped and keep their defaults; only options that are neither
// null nor an object fail. The folder flag is honoured for open alone.
Result<FileDialogRequest> read_file_dialog_request(FileDialogRequest::Kind kind,
                                                   const Json& options) {
  FileDialogRequest request;
  request.kind = kind;
  if (options.is_null()) return request;
  if (!options.is_object()) return fail("dialog options must be an object");
  if (const auto it = options.find("title"); it != options.end() && it->is_string()) {
    request.title = it->get<std::string>();
  }
  if (const auto it = options.find("defaultPath"); it != options.end() && it->is_string()) {
    request.default_path = it->get<std::string>();
  }
  if (const auto it = options.find("folder"); it != options.end() && it->is_boolean()) {
    request.folder = kind == FileDialogRequest::Kind::open && it->get<bool>();
  }
  if (const auto it = options.find("filters"); it != options.end() && it->is_array()) {
    for (const Json& item : *it) {
      if (!item.is_object()) continue;
      FileFilter filter;
      if (const auto name = item.find("name"); name != item.end() && name->is_string()) {
        filter.name = name->get<std::string>();
      }
      if (const auto ext = item.find("extensions"); ext != item.end() && ext->is_array()) {
        for (const Json& e : *ext) {
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        }
      }
      request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

Result<std::uint32_t> read_background_colour(const Json& value) {
  const auto bad = [] { return fail("window background needs a colour #rrggbb"); };
  if (!value.is_string()) return bad();
  const std::string text = value.get<std::string>();
  if (text.size() != 7 || text[0] != '#') return bad();
  std::uint32_t rgb = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = ascii_lower(text[i]);
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return bad();
    // Each digit shifts the earlier ones up by four bits: "#1e90ff" begins with 1, then 1 * 16 +
    // 14 = 30, and ends as 0x1e90ff, with red highest.
    rgb = rgb * 16 + static_cast<std::uint32_t>(digit);
  }
  return rgb;
}

Status check_openable_url(std::string_view url) {
  const std::string scheme = scheme_of(url);
  for (const auto allowed : kOpenableSchemes) {
    if (scheme == allowed) return {};
  }
  return fail("not allowed to open url " + std::string(url) +
              ": only http, https, mailto and tel addresses can be opened");
}

void ThreadRunner::spawn(std::function<void()> work) {
  // The stop token is ignored, so a stop request doesn't interrupt work that has begun.
  threads_.start([work = std::move(work)](std::stop_token) { work(); });
}

void Bridge::receive(std::string_view message_text, Answer answer) {
  Json message;
  try {
    message = Json::parse(message_text);
  } catch (const Json::exception&) {
    return;
  }
  const auto id = call_id(message);
  if (!id) return;
  bool pending = false;
  Result<Json> outcome = invoke(*id, message, answer, pending);
  // A call should be settled once. When pending is set, a callback holds its own copy of answer,
  // and answering here as well would settle the call twice.
  if (!pending) answer(*id, std::move(outcome));
}

// Answers at once unless it sets `pending`: then the call is answered later
// through `answer` (a task command or a dialog).
Result<Json> Bridge::invoke(std::uint64_t id, const Json& message, const Answer& answer,
                            bool& pending) {
  const std::string op = op_of(message);
  const Json empty = Json::object();
  const auto args_it = message.find("args");
  // Both choices are lvalues, so args refers to the message or to empty without a copy; empty must
  // therefore stay a named local.
  const Json& args = args_it != message.end() ? *args_it : empty;

  if (op == "invoke") {
    const auto name_it = message.find("name");
    if (name_it == message.end() || !name_it->is_string()) return fail("command name missing");
    const std::string name = name_it->get<std::string>();
    // Tested before the prefix check below, so this service gets through even if its name starts
    // with "plugin:". The address is checked before the window sees it.
    if (name == kOpenUrlService) {
      auto url = commands::ArgReader(args, name).string("url");
      if (!url) return fail(url.error());
      if (auto allowed = check_openable_url(*url); !allowed) return fail(allowed.error());
      window_.open_external(*url);
      return Json(nullptr);
    }
    if (name.starts_with("plugin:")) return fail(name + " not allowed");
    // The callback copies id and answer because it may run after invoke has returned. If no
    // command has this name, pending stays false and the failure is answered at once.
    const bool found =
        commands::dispatch(name, args, context_, runner_,
                           [id, answer](Result<Json> outcome) { answer(id, std::move(outcome)); });
    if (!found) return fail(commands::not_found_message(name));
    pending = true;
    return Json(nullptr);
  }
  if (op == "dialog.save" || op == "dialog.open") {
    const auto options_it = message.find("options");
    auto request = read_file_dialog_request(
        op == "dialog.save" ? FileDialogRequest::Kind::save : FileDialogRequest::Kind::open,
        options_it != message.end() ? *options_it : Json(nullptr));
    if (!request) return fail(request.error());
    // Set only after the options were accepted, so a bad request is still answered by receive. A
    // dialog that returns no path settles the call with null, not as a failure.
    pending = true;
    window_.show_file_dialog(*request, [id, answer](std::optional<std::string> path) {
      answer(id, path ? Json(*path) : Json(nullptr));
    });
    return Json(nullptr);
  }
  if (op == "dialog.message") {
    const auto text = message.find("text");
    if (text == message.end() || !text->is_string()) return fail("dialog.message needs a text");
    const auto kind = message.find("kind");
    const bool error = kind != message.end() && kind->is_string() && *kind == "error";
    window_.show_message(text->get<std::string>(), error);
    return Json(nullptr);
  }
  if (op == "window.setBackground") {
    const auto colour = message.find("color");
    auto rgb = read_background_colour(colour != message.end() ? *colour : Json(nullptr));
    if (!rgb) return fail(rgb.error());
    window_.set_background(*rgb);
    return Json(nullptr);
  }
  if (op == "window.minimize") {
    window_.minimize();
  } else if (op == "window.close") {
    window_.close();
  } else if (op == "window.setSize") {
    // All three values are read before the window is touched, so a bad height or center leaves its
    // size as it was.
    auto width = logical_size(message, "width");
    if (!width) return fail(width.error());
    auto height = logical_size(message, "height");
    if (!height) return fail(height.error());
    auto center = center_flag(message);
    if (!center) return fail(center.error());
    window_.set_inner_size(*width, *height, *center);
  } else if (op == "window.startDragging") {
    window_.start_dragging();
  } else if (op == "window.toggleMaximize") {
    // The window is neither resizable nor maximizable: nothing to toggle.
  } else {
    // A message without a text op arrives here too, with op empty.
    return fail("host operation " + op + " not allowed");
  }
  return Json(nullptr);
}

}  // namespace vedo::host
