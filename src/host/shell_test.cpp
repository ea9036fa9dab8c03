/*
 * Checks the host layer between the page and the window: JSON messages through the bridge, address
 * checks, page events, start arguments and dialog requests. The BridgeTest fixture feeds text to a
 * bridge whose window only records what it was told and whose runner works inline, so a command's
 * answer is there when send returns. File dialogs answer later, through the callback the recording
 * window keeps, and one test uses a real ThreadRunner to see an answer come from another thread.
 * The script tests collect queued scripts and compare their exact text. The page event target is
 * shared by the whole process, so the tests that set it clear it before their local queue goes
 * away.
 */
#include "host/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/text.h"
#include "temp_tree.h"
#include "vedo/version.h"

namespace vedo::host {
namespace {

using test::EnvOverride;
using test::FakeProfile;
using test::TempTree;

// Simple operations append one line of text to calls. A file dialog is not recorded there: its
// request and callback are kept, and it stays unanswered until a test calls pick.
class RecordingWindow final : public Window {
 public:
  std::vector<std::string> calls;
  // The latest request only; a second dialog overwrites the first. Empty until one has been asked
  // for.
  std::optional<FileDialogRequest> dialog;
  // Calling this plays the user's decision: nullopt for a cancelled dialog, a string for the
  // chosen path. There is nothing to call before show_file_dialog has run.
  Picked pick;

  void minimize() override { calls.push_back("minimize"); }
  void close() override { calls.push_back("close"); }
  // With 720, 580 and true this records "size 720x580 centred"; with false the suffix is left off,
  // so the tests can tell both forms apart.
  void set_inner_size(int w, int h, bool center) override {
    calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h) +
                    (center ? " centred" : ""));
  }
  void start_dragging() override { calls.push_back("drag"); }
  void show_file_dialog(const FileDialogRequest& request, Picked done) override {
    dialog = request;
    pick = std::move(done);
  }
  void show_message(const std::string& text, bool error) override {
    calls.push_back(std::string(error ? "error box " : "notice box ") + text);
  }
  void open_external(const std::string& url) override { calls.push_back("open " + url); }
  void set_background(std::uint32_t rgb) override {
    char text[32];
    // Six digits, zero-padded and in capitals, so 0xEEF1F5 becomes "background EEF1F5" whatever
    // case the page wrote. The cast gives %X the unsigned type it requires.
    std::snprintf(text, sizeof text, "background %06X", static_cast<unsigned>(rgb));
    calls.push_back(text);
  }
};

class InlineRunner final : public commands::TaskRunner {
 public:
  // The work is finished before spawn returns. The send helpers depend on this, because they hand
  // back their list of answers as soon as receive returns.
  void spawn(std::function<void()> work) override { work(); }
};

// One call of the answer callback. Keeping them in a vector lets a test see a missing answer or a
// double one, not just a wrong one.
struct Answered {
  std::uint64_t id;
  Result<Json> outcome;
};

// GoogleTest builds a new fixture for each test, so the recorded calls start empty every time.
class BridgeTest : public ::testing::Test {
 protected:
  std::vector<Answered> send(const Json& message) { return send_text(message.dump()); }
  // Returns the answers that arrived while receive was running. The callback refers to the local
  // vector, so it must not be called after this returns; a test that expects a later answer has to
  // pass its own callback to receive.
  std::vector<Answered> send_text(const std::string& text) {
    std::vector<Answered> out;
    bridge.receive(text, [&out](std::uint64_t id, Result<Json> outcome) {
      out.push_back({id, std::move(outcome)});
    });
    return out;
  }

  // The bridge is built from the window and the runner, so both must stay declared above it.
  // Members are destroyed in reverse order, which also means the bridge goes first.
  RecordingWindow window;
  InlineRunner runner;
  Bridge bridge{window,
                commands::CommandContext{{"vedozerud", "--restore", "/tmp/a.vyr", "2024"}, {}, {}},
                runner};
};

TEST_F(BridgeTest, CommandsAreAnsweredByTheirCallId) {
  const auto version = send({{"id", 7}, {"op", "invoke"}, {"name", "get_app_version"}});
  ASSERT_EQ(version.size(), 1u);
  EXPECT_EQ(version[0].id, 7u);
  ASSERT_TRUE(version[0].outcome.has_value());
  EXPECT_EQ(*version[0].outcome, Json(std::string(vedo::kVersion)));

  const auto args = send({{"id", 8}, {"op", "invoke"}, {"name", "get_cli_args"}, {"args", {}}});
  ASSERT_EQ(args.size(), 1u);
  ASSERT_TRUE(args[0].outcome.has_value());
  // The whole list comes back, program name included, just as the fixture put it into the context.
  EXPECT_EQ(*args[0].outcome, Json({"vedozerud", "--restore", "/tmp/a.vyr", "2024"}));
}

TEST_F(BridgeTest, EveryFailingCallIsRejectedWithItsMessage) {
  // Matching is strict: command names are case-sensitive, the string "720" does not count as a
  // number, and neither "yes" nor 1 counts as a boolean. A colour must be # and six hex digits, so
  // "#11223g" fails on its last character.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"id", 1}, {"op", "invoke"}, {"name", "no_such_command"}},
       "Command no_such_command not found"},
      {{{"id", 2}, {"op", "invoke"}, {"name", "Get_App_Version"}},
       "Command Get_App_Version not found"},
      {{{"id", 3},
        {"op", "invoke"},
        {"name", "calculate_env_size"},
        {"args", {{"suVersion", "2024"}}}},
       "invalid args `backupPlugins` for command `calculate_env_size`: command calculate_env_size "
       "missing required key backupPlugins"},
      {{{"id", 4}, {"op", "invoke"}, {"name", "plugin:fs|read_file"}, {"args", {{"path", "/etc"}}}},
       "plugin:fs|read_file not allowed"},
      {{{"id", 5},
        {"op", "invoke"},
        {"name", "plugin:opener|open_url"},
        {"args", {{"url", "file:///etc/passwd"}}}},
       "not allowed to open url file:///etc/passwd: only http, https, mailto and tel addresses "
       "can be opened"},
      {{{"id", 6}, {"op", "window.setFullscreen"}},
       "host operation window.setFullscreen not allowed"},
      {{{"id", 7}, {"op", "window.setSize"}, {"width", "720"}, {"height", 580}},
       "window size needs a number for width"},
      {{{"id", 8}, {"op", "window.setSize"}, {"width", 720}, {"height", 580}, {"center", "yes"}},
       "window size needs true or false for center"},
      {{{"id", 9}, {"op", "window.setSize"}, {"width", 720}, {"height", 580}, {"center", 1}},
       "window size needs true or false for center"},
      {{{"id", 10}, {"op", "dialog.message"}, {"kind", "error"}}, "dialog.message needs a text"},
      {{{"id", 11}, {"op", "window.setBackground"}, {"color", "rgba(0, 0, 0, 0.6)"}},
       "window background needs a colour #rrggbb"},
      {{{"id", 12}, {"op", "window.setBackground"}, {"color", "#11223g"}},
       "window background needs a colour #rrggbb"},
      {{{"id", 13}, {"op", "window.setBackground"}}, "window background needs a colour #rrggbb"},
  };
  for (const auto& [message, expected] : cases) {
    SCOPED_TRACE(message.dump());
    const auto answers = send(message);
    // ASSERT leaves the test at once, so the indexing below never touches an empty list.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].id, message["id"].get<std::uint64_t>());
    ASSERT_FALSE(answers[0].outcome.has_value());
    EXPECT_EQ(answers[0].outcome.error(), expected);
  }
  // One check after the loop is enough: calls is not cleared between rows, so a refused message
  // that still reached the window would show up here.
  EXPECT_TRUE(window.calls.empty());
}

// An answer is addressed by its id, so a missing, negative or string id leaves nobody to answer.
// Text that is not a JSON object is dropped the same way.
TEST_F(BridgeTest, MessagesWithoutACallIdCannotBeAnswered) {
  for (const std::string text :
       {"", "not json", "[1,2]", R"({"op":"invoke","name":"x"})",
        R"({"id":-1,"op":"window.close"})", R"({"id":"3","op":"window.close"})"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(send_text(text).empty());
  }
  // Two of the rows name window.close with an unusable id. The empty list shows that such a
  // message is not carried out either, rather than merely left unanswered.
  EXPECT_TRUE(window.calls.empty());
}

TEST_F(BridgeTest, WindowOperationsReachTheWindowAndAnswerNull) {
  // A center that is left out, false or null means the same: resize without centring. A
  // dialog.message without a kind is shown as a notice, not an error.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"id", 1}, {"op", "window.minimize"}}, "minimize"},
      {{{"id", 2}, {"op", "window.setSize"}, {"width", 720}, {"height", 580}}, "size 720x580"},
      {{{"id", 5}, {"op", "window.setSize"}, {"width", 720}, {"height", 580}, {"center", true}},
       "size 720x580 centred"},
      {{{"id", 6}, {"op", "window.setSize"}, {"width", 860}, {"height", 685}, {"center", false}},
       "size 860x685"},
      {{{"id", 7}, {"op", "window.setSize"}, {"width", 860}, {"height", 685}, {"center", nullptr}},
       "size 860x685"},
      {{{"id", 3}, {"op", "window.startDragging"}}, "drag"},
      {{{"id", 4}, {"op", "window.close"}}, "close"},
      {{{"id", 8}, {"op", "dialog.message"}, {"text", "环境备份失败"}, {"kind", "error"}},
       "error box 环境备份失败"},
      {{{"id", 9}, {"op", "dialog.message"}, {"text", "请先选择"}, {"kind", "info"}},
       "notice box 请先选择"},
      {{{"id", 10}, {"op", "dialog.message"}, {"text", "无种类"}}, "notice box 无种类"},
      {{{"id", 12}, {"op", "window.setBackground"}, {"color", "#eef1F5"}}, "background EEF1F5"},
      // The address leaves on the window's own time; the page has its answer at once.
      {{{"id", 11},
        {"op", "invoke"},
        {"name", "plugin:opener|open_url"},
        {"args", {{"url", "https://example.com/a?b=1"}}}},
       "open https://example.com/a?b=1"},
  };
  for (const auto& [message, call] : cases) {
    SCOPED_TRACE(call);
    const auto answers = send(message);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].outcome.has_value());
    EXPECT_EQ(*answers[0].outcome, Json(nullptr));
    ASSERT_FALSE(window.calls.empty());
    // Calls pile up over the rows, so the newest entry is the one that belongs to this message.
    EXPECT_EQ(window.calls.back(), call);
  }
  // Neither resizable nor maximizable: the toggle is answered and does nothing.
  window.calls.clear();
  const auto toggle = send({{"id", 5}, {"op", "window.toggleMaximize"}});
  ASSERT_EQ(toggle.size(), 1u);
  EXPECT_TRUE(toggle[0].outcome.has_value());
  EXPECT_TRUE(window.calls.empty());
}

TEST_F(BridgeTest, FileDialogsAnswerWhenTheUserDecides) {
  const Json save = {{"id", 11},
                     {"op", "dialog.save"},
                     {"options",
                      {{"title", "保存备份"},
                       {"defaultPath", "SU2024_备份.vyr"},
                       {"filters", {{{"name", "Tidewell Backup"}, {"extensions", {"vyr"}}}}}}}};
  // No answer may come while the dialog is open. The callback now held in window.pick belongs to a
  // send that has ended, so it must not be called; the next dialog replaces it.
  EXPECT_TRUE(send(save).empty());
  ASSERT_TRUE(window.dialog.has_value());
  EXPECT_EQ(window.dialog->kind, FileDialogRequest::Kind::save);
  EXPECT_EQ(window.dialog->title, "保存备份");
  EXPECT_EQ(window.dialog->default_path, "SU2024_备份.vyr");
  ASSERT_EQ(window.dialog->filters.size(), 1u);
  EXPECT_EQ(window.dialog->filters[0].name, "Tidewell Backup");
  EXPECT_EQ(window.dialog->filters[0].extensions, std::vector<std::string>{"vyr"});

  // Declared in the test itself so that it is still alive when pick is called after receive has
  // returned.
  std::vector<Answered> answers;
  bridge.receive(
      Json({{"id", 12}, {"op", "dialog.open"}, {"options", {{"multiple", false}}}}).dump(),
      [&](std::uint64_t id, Result<Json> outcome) {
        answers.push_back({id, outcome});
      });
  ASSERT_EQ(window.dialog->kind, FileDialogRequest::Kind::open);
  // Cancelling is a successful answer with null, not an error.
  window.pick(std::nullopt);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].id, 12u);
  EXPECT_EQ(*answers[0].outcome, Json(nullptr));

  // The same message as before, this time with a callback that can be answered late. Its answer is
  // matched by id 11 and lands behind the one for 12.
  bridge.receive(save.dump(), [&](std::uint64_t id, Result<Json> outcome) {
    answers.push_back({id, outcome});
  });
  window.pick(std::string("/home/张三/备份.vyr"));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].id, 11u);
  EXPECT_EQ(*answers[1].outcome, Json("/home/张三/备份.vyr"));
}

TEST(BridgeTasks, LongCommandsAnswerFromAWorkerThread) {
  TempTree tree;
  FakeProfile profile(tree);
  profile.install("2024");
  RecordingWindow window;
  // Unlike InlineRunner, this one moves the work to another thread, so receive returns before the
  // answer is certain to exist. It is declared before the bridge, which keeps a reference to it.
  ThreadRunner runner;
  Bridge bridge(window, commands::CommandContext{{"vedozerud"}, {}, {}}, runner);

  // UTF-8, as the page sends it: string() would give the ANSI code page on Windows.
  const std::string output = path_to_utf8(tree.path("out.vyr"));
  const Json message = {{"id", 21},
                        {"op", "invoke"},
                        {"name", "create_backup"},
                        {"args",
                         {{"suVersion", "2024"},
                          {"backupPlugins", true},
                          {"backupShortcuts", true},
                          {"backupEnv", true},
                          {"desc", ""},
                          {"outputPath", output},
                          {"creatorVersion", std::string(vedo::kVersion)},
                          {"useCompression", false},
                          {"pluginsCount", 0},
                          {"shortcutsCount", 0},
                          {"envCount", 0}}}};
  // The thread id has to be taken inside the callback, as that is the only place where the
  // answering thread can be seen.
  struct Outcome {
    std::uint64_t id;
    Result<Json> value;
    std::thread::id thread;
  };
  // Carries the answer from the worker to the test thread. A promise takes one value only, so a
  // second answer would throw.
  std::promise<Outcome> answered;
  auto future = answered.get_future();
  bridge.receive(message.dump(), [&](std::uint64_t id, Result<Json> value) {
    answered.set_value({id, std::move(value), std::this_thread::get_id()});
  });
  // The limit turns an answer that never comes into a failed test; future.get() alone would wait
  // forever.
  ASSERT_EQ(future.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  const Outcome outcome = future.get();
  EXPECT_EQ(outcome.id, 21u);
  ASSERT_TRUE(outcome.value.has_value()) << outcome.value.error();
  EXPECT_EQ(*outcome.value, Json("备份创建成功！"));
  EXPECT_NE(outcome.thread, std::this_thread::get_id());
  EXPECT_TRUE(std::filesystem::exists(tree.path("out.vyr")));
}

TEST(UrlOpener, OnlyWebMailAndPhoneAddressesAreAllowed) {
  // The scheme must match as a whole, in either case: "HTTPS:" passes, "https-evil:" does not
  // although it starts the same. An address without a scheme, such as "//example.com" or
  // "example.com", is refused, and so is the empty string.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://www.vedozerud.example/", true},
      {"http://example.com/a?b=1", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true},
      {"tel:+8610123456", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"data:text/html,hi", false},
      {"vedo://localhost/index.html", false},
      {"//example.com", false},
      {"example.com", false},
      {"", false},
      {"-https://x", false},
      {"https-evil://x", false},
  };
  for (const auto& [url, allowed] : cases) {
    SCOPED_TRACE(url);
    const auto checked = check_openable_url(url);
    EXPECT_EQ(checked.has_value(), allowed);
    if (!allowed) {
      EXPECT_EQ(checked.error(), "not allowed to open url " + url +
                                     ": only http, https, mailto and tel addresses can be opened");
    }
  }
}

#ifndef _WIN32
// A fake xdg-open first on PATH that writes its arguments, one per line.
std::string wait_for_file(const std::filesystem::path& file) {
  // The handler is a separate process, so its file may appear some time after open_url returns.
  // 200 rounds of 50 ms give it up to ten seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return test::read_file(file);
}

TEST(UrlOpener, StartsTheDefaultHandlerWithTheAddressAsOneArgument) {
  TempTree tree;
  // The first line written is the argument count, then one argument per line. The script writes to
  // args.tmp and renames it, so whoever waits for args never reads a half-written file.
  const auto bin =
      tree.write("bin/xdg-open",
                 "#!/bin/sh\n"
                 "printf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/../args.tmp\"\n"
                 "mv \"$(dirname \"$0\")/../args.tmp\" \"$(dirname \"$0\")/../args\"\n");
  ::chmod(bin.c_str(), 0755);
  // The fake comes first so that it is found before a real xdg-open; the system folders stay on
  // the path because the script itself needs dirname and mv.
  EnvOverride path("PATH", test::fs::path(bin).parent_path().string() + ":/usr/bin:/bin");

  // A shell would split this at the space, end the command at the semicolon and run what stands in
  // $( ). Getting it back unchanged with a count of 1 shows it was passed on as a single argument.
  const std::string url = "https://example.com/a b;$(touch pwned)&c=1";
  ASSERT_TRUE(open_url(url).has_value());
  EXPECT_EQ(wait_for_file(tree.path("args")), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(tree.path("pwned")));

  // Clears the first result; otherwise the file from the accepted address would be mistaken for a
  // start by the refused one.
  std::filesystem::remove(tree.path("args"));
  // Refused before anything starts.
  EXPECT_FALSE(open_url("file:///etc/passwd").has_value());
  EXPECT_FALSE(std::filesystem::exists(tree.path("args")));
}
#endif

TEST(PageAddress, OwnAddressesMapToAssetKeys) {
  EXPECT_EQ(page_url("index.html"), "vedo://localhost/index.html");
  // The bare origin and "/" both mean the index page, and query and fragment are cut off:
  // "main.js?v=2#x" gives "/main.js". An empty key means the address is not ours. "localhostile"
  // shows that the host must end where ours does, not just begin alike.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vedo://localhost/index.html", "/index.html"},
      {"vedo://localhost/", "/index.html"},
      {"vedo://localhost", "/index.html"},
      {"vedo://localhost/main.js?v=2#x", "/main.js"},
      {"vedo://localhost/assets/logo.svg", "/assets/logo.svg"},
      {"vedo://localhostile/index.html", ""},
      {"https://localhost/index.html", ""},
      {"about:blank", ""},
  };
  for (const auto& [url, key] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(asset_key_for_url(url), key);
  }
}

TEST(PageAddress, TheWebView2OriginIsHttpsAndExact) {
  EXPECT_EQ(page_url("index.html", kWebView2PageOrigin), "https://vedo.localhost/index.html");
  // Another port, plain http, a longer host name and the default vedo: origin each give an empty
  // key, because the origin passed in is the only one accepted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://vedo.localhost/index.html", "/index.html"},
      {"https://vedo.localhost/", "/index.html"},
      {"https://vedo.localhost/styles.css?x#y", "/styles.css"},
      {"https://vedo.localhost.example.com/index.html", ""},
      {"https://vedo.localhost:8443/index.html", ""},
      {"http://vedo.localhost/index.html", ""},
      {"vedo://localhost/index.html", ""},
  };
  for (const auto& [url, key] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(asset_key_for_url(url, kWebView2PageOrigin), key);
  }
}

// A UI thread of its own: scripts are queued from anywhere and run here in order.
class QueuedPageScripts final : public PageScripts {
 public:
  void run_on_ui_thread(std::string script) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(script));
  }
  std::vector<std::string> drain() {
    std::lock_guard lock(mutex_);
    // Swaps in an empty queue while the lock is still held, so a script is handed out exactly once
    // and a second drain returns only what was queued since.
    return std::exchange(queue_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> queue_;
};

TEST(PageEvents, EventsFromAnyThreadReachThePageInOrder) {
  QueuedPageScripts scripts;
  PageEvents events(scripts);
  std::thread worker([&] {
    for (int i = 1; i <= 3; ++i) events.emit("progress", Json({{"done", i}, {"total", 3}}));
  });
  // Joining first fixes the order: the event below is then certain to be queued behind the
  // worker's three.
  worker.join();
  // Quotes in the event name must be escaped or they would end the script's string early. The lone
  // byte FF is not valid UTF-8 and comes out as the replacement character, EF BF BD, so the event
  // still gets through.
  events.emit("名字 \"quoted\"", Json(std::string("a\xff")));
  EXPECT_EQ(scripts.drain(), (std::vector<std::string>{
                                 R"(window.__vedoEmit("progress", {"done":1,"total":3});)",
                                 R"(window.__vedoEmit("progress", {"done":2,"total":3});)",
                                 R"(window.__vedoEmit("progress", {"done":3,"total":3});)",
                                 "window.__vedoEmit(\"名字 \\\"quoted\\\"\", \"a\xEF\xBF\xBD\");",
                             }));
}

TEST(PageEvents, PageEventsReachOnlyTheTargetSetByTheShell) {
  QueuedPageScripts scripts;
  // Starts from a known state, since the target outlives single tests. Of the three events only
  // the middle one has a target; the others are dropped, not saved for later.
  set_page_event_target(nullptr);
  emit_page_event("progress", Json({{"filesDone", 0}}));
  set_page_event_target(&scripts);
  // The join ends the emit before the target is cleared on the next line.
  std::thread([] { emit_page_event("progress", Json({{"filesDone", 1}})); }).join();
  set_page_event_target(nullptr);
  emit_page_event("progress", Json({{"filesDone", 2}}));
  EXPECT_EQ(scripts.drain(),
            (std::vector<std::string>{R"(window.__vedoEmit("progress", {"filesDone":1});)"}));
}

TEST(SettleScript, CarriesTheIdTheOutcomeAndValidJson) {
  EXPECT_EQ(settle_script(3, Json({{"engine", "v2"}})),
            R"(window.__vedoSettle(3, true, {"engine":"v2"});)");
  EXPECT_EQ(settle_script(4, fail("Command x not found")),
            R"(window.__vedoSettle(4, false, "Command x not found");)");
  // The literals are split on purpose, here and in the expected text: b is a hex digit, so "\xffb"
  // would be read as one escape instead of a byte followed by a letter.
  EXPECT_EQ(settle_script(5, Json(std::string("a\xff") + "b")),
            "window.__vedoSettle(5, true, \"a\xEF\xBF\xBD"
            "b\");");
}

TEST(LaterStart, ReachesThePageOnlyWhileNoBackupOrRestoreRuns) {
  QueuedPageScripts scripts;
  set_page_event_target(&scripts);
  auto context = build_app_context({"vedozerud"});
  ASSERT_TRUE(context.has_value()) << context.error();
  // A reference into context, which therefore has to live to the end of the test.
  const commands::CommandContext& commands = context->commands;
  ASSERT_NE(commands.running, nullptr) << "the window keeps a record of its task";
  // The path holds single backslashes; JSON doubles each of them, and the expected script below
  // has to escape those once more for C++.
  const std::vector<std::string> args = {"vedozerud", "--open", "C:\\备份\\a.vyr"};

  EXPECT_TRUE(hand_later_start_to_page(commands, args));
  EXPECT_EQ(scripts.drain(), (std::vector<std::string>{
                                 "window.__vedoEmit(\"later-start\", "
                                 "{\"args\":[\"vedozerud\",\"--open\",\"C:\\\\备份\\\\a.vyr\"]});"}));

  // In the middle of a restore the request would pull the page away from it.
  ASSERT_TRUE(commands.running->begin("execute_restore", Json::object()));
  // A refused start returns false and queues nothing. It is not kept either: after the task
  // finishes, the next call yields one script, not two.
  EXPECT_FALSE(hand_later_start_to_page(commands, args));
  EXPECT_TRUE(scripts.drain().empty());
  commands.running->finish(Json(nullptr));
  EXPECT_TRUE(hand_later_start_to_page(commands, args));
  EXPECT_EQ(scripts.drain().size(), 1u);
  set_page_event_target(nullptr);
}

TEST(WindowTraits, TellThePageWhetherABackdropShows) {
  // The object is frozen, and defineProperty makes the property read-only by default, so page code
  // can neither change the flag nor replace the object.
  EXPECT_EQ(window_traits_script(true),
            "Object.defineProperty(window, '__vedoWindowTraits', "
            "{ value: Object.freeze({ backdrop: true }) });");
  EXPECT_NE(window_traits_script(false).find("backdrop: false"), std::string::npos);
}

TEST(AppContext, KeepsTheCommandLineAsGiven) {
  auto context = build_app_context({"vedozerud", "--restore", "x.vyr", "2024"});
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->commands.cli_args,
            (std::vector<std::string>{"vedozerud", "--restore", "x.vyr", "2024"}));
}

TEST(FileDialogRequest, AFolderIsChosenOnlyWhenAnOpenDialogAsksForOne) {
  using Kind = FileDialogRequest::Kind;
  // Only a real true on an open dialog selects a folder. The string "yes" counts as false and,
  // unlike a wrong type for window.setSize, is not an error, so reading the request succeeds in
  // every row.
  const struct {
    Kind kind;
    const char* options;
    bool folder;
  } cases[] = {
      {Kind::open, R"({"folder": true, "defaultPath": "/home/a"})", true},
      {Kind::open, R"({"folder": false})", false},
      {Kind::open, R"({"folder": "yes"})", false},
      {Kind::open, R"({})", false},
      {Kind::save, R"({"folder": true})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto request = read_file_dialog_request(c.kind, Json::parse(c.options));
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->folder, c.folder);
  }
}

}  // namespace
}  // namespace vedo::host
