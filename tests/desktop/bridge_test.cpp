// The bridge's messages and the page scheme's answers, without a desktop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <set>

#include <httplib.h>

#include <gtest/gtest.h>

#include "desktop_fixture.hpp"
#include "platform/fake/file_chooser_fake.hpp"
#include "platform/fake/message_dialog_fake.hpp"
#include "shell/bridge.hpp"
#include "shell/media_server.hpp"
#include "shell/page_server.hpp"
#include "shell/register_commands.hpp"
#include "support/temp_dir.hpp"
#include "json/json.hpp"

namespace tesmera::shell {
namespace {

// Each test sends JSON text to the bridge and compares the JSON it answers. The web shell is a
// fake: work meant for the UI thread waits in it until a test calls shell.run_pending(), and time
// moves only when a test advances the manual clock. A test that waits for a main-thread command
// without pumping the shell would therefore wait in vain.
class BridgeTest : public ::testing::Test {
protected:
  BridgeTest() {
    register_storage_commands(registry);
    // An echo: its answer is its argument, so a test can choose the size and content of an answer
    // and tell which message it belongs to. Messages must pass the argument under the key "wrong";
    // the lambda's own parameter name is invisible to the registry.
    registry.add("count_term_occurrences", [](const std::string& wrong) { return wrong; });
    registry.add("show_main_window", [](AppHandle& app) { app.show_main_window(); });
    shell.create_window(window("main"));
  }

  static platform::WindowOptions window(const char* label) {
    platform::WindowOptions o;
    o.label = label;
    return o;
  }

  // Sends one message and waits for its single reply (answered on any thread).
  json::Value send(std::string_view label, const std::string& message) {
    // The promise lives on this stack frame and the callback holds a reference to it, so the
    // function must not return before the first reply has come.
    std::promise<std::string> reply;
    auto got = reply.get_future();
    // Shared ownership lets a stray second reply raise the count even after this function has
    // returned.
    auto count = std::make_shared<std::atomic<int>>(0);
    // fetch_add gives the value before the addition, so only the first reply sees 0 and touches
    // the promise. A second set_value would throw instead of showing up as a wrong count.
    bridge.handle(label, message, [&reply, count](std::string text) {
      if (count->fetch_add(1) == 0)
        reply.set_value(std::move(text));
    });
    // Each turn waits up to 10 ms for a reply and then runs what is queued for the UI thread, so a
    // missing reply ends the loop after about five seconds.
    for (int i = 0;
         i < 500 && got.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
      shell.run_pending(); // main-thread commands run on the fake's UI loop
    // Zero here means the loop ran out of turns without a reply; two or more means the message was
    // answered repeatedly.
    EXPECT_EQ(count->load(), 1);
    return *json::parse(got.get());
  }

  // The members below refer to one another, so their order matters: each is built after those it
  // points to and destroyed before them. Moving the bridge or dispatcher above the registry, shell
  // or state would hand out references to objects not yet built.
  testing::ScratchHome home;
  // The shell and the tests' answer shelves share this clock, so one advance() moves time for
  // both.
  platform::ManualClock clock;
  platform::FakeWebShell shell{clock};
  AppState state;
  PendingAuthLink auth;
  PendingOAuthRequest oauth;
  AppHandle app{shell, state, auth, oauth};
  CommandRegistry registry;
  WebShellMainThread main_thread{shell};
  // The injected pointers supply arguments that no message can carry, such as the AppHandle that
  // show_main_window takes.
  Dispatcher dispatcher{registry, main_thread, Injected{&app, &state, &auth, &oauth}};
  Bridge bridge{app, dispatcher};
};

// Replies are compared as exact compact text, so key order counts too: "error" comes before "ok",
// and "ok" before "value".
TEST_F(BridgeTest, MessagesAreAnsweredOnceWithTheirValueOrErrorText) {
  struct Case {
    const char* label;
    std::string message;
    std::string reply; // compact JSON of the reply
  };
  // The path goes through the JSON writer so that any character needing an escape looks the same
  // here as in the reply.
  const std::string data = json::write(json::Value(home.data().string()), json::Style::Compact);
  // The rows run in order against one shell and their effects add up. Rights follow the sender's
  // label: "hide" is granted to mini-recording and refused to main and meeting-prompt, while
  // "close" is granted to meeting-prompt and refused to the other two. The last meeting-prompt row
  // comes after that window was closed and still expects the refusal by label.
  const Case cases[] = {
      {"main", R"({"kind":"invoke","name":"get_data_dir","args":{}})",
       R"({"ok":true,"value":)" + data + "}"},
      {"main", R"({"kind":"invoke","name":"get_data_dir"})", R"({"ok":true,"value":)" + data + "}"},
      {"main", R"({"kind":"invoke","name":"no_such_command","args":{}})",
       R"({"error":"command no_such_command not found","ok":false})"},
      {"main", R"({"kind":"invoke","name":"count_term_occurrences","args":{}})",
       R"({"error":"invalid args `wrong` for command `count_term_occurrences`: command count_term_occurrences missing required key wrong","ok":false})"},
      {"main", R"({"kind":"emit","event":"e","payload":{"a":1}})", R"({"ok":true,"value":null})"},
      {"main", R"({"kind":"open","url":"https://example.com/"})", R"({"ok":true,"value":null})"},
      {"main", R"({"kind":"open","url":"file:///etc/passwd"})",
       R"({"error":"openUrl: only http, https, mailto and tel addresses open","ok":false})"},
      {"main", R"({"kind":"window","op":"hide"})",
       R"({"error":"hideWindow is not allowed in window \"main\"","ok":false})"},
      {"main", R"({"kind":"window","op":"close"})",
       R"({"error":"closeWindow is not allowed in window \"main\"","ok":false})"},
      {"mini-recording", R"({"kind":"window","op":"close"})",
       R"({"error":"closeWindow is not allowed in window \"mini-recording\"","ok":false})"},
      {"meeting-prompt", R"({"kind":"window","op":"hide"})",
       R"({"error":"hideWindow is not allowed in window \"meeting-prompt\"","ok":false})"},
      {"dictation-overlay", R"({"kind":"invoke","name":"get_data_dir"})",
       R"({"ok":true,"value":)" + data + "}"},
      {"dictation-overlay", R"({"kind":"emit","event":"e","payload":1})",
       R"({"error":"emit is not allowed in window \"dictation-overlay\"","ok":false})"},
      {"dictation-overlay", R"({"kind":"emit","target":"main","event":"e"})",
       R"({"error":"emitTo is not allowed in window \"dictation-overlay\"","ok":false})"},
      {"dictation-overlay", R"({"kind":"open","url":"https://example.com/"})",
       R"({"error":"openUrl is not allowed in window \"dictation-overlay\"","ok":false})"},
      {"dictation-overlay", R"({"kind":"window","op":"start_dragging"})",
       R"({"error":"startDragging is not allowed in window \"dictation-overlay\"","ok":false})"},
      {"mini-recording", R"({"kind":"window","op":"hide"})", R"({"ok":true,"value":null})"},
      {"meeting-prompt", R"({"kind":"window","op":"close"})", R"({"ok":true,"value":null})"},
      {"main", R"({"kind":"window","op":"start_dragging"})", R"({"ok":true,"value":null})"},
      {"main", R"({"kind":"updater","op":"check"})",
       R"({"error":"development build: updates are installed by rebuilding","ok":false})"},
      {"main", R"({"kind":"updater","op":"install"})",
       R"({"error":"development build: updates are installed by rebuilding","ok":false})"},
      {"main", R"({"kind":"updater","op":"remove"})",
       R"({"error":"invalid bridge message","ok":false})"},
      {"mini-recording", R"({"kind":"updater","op":"check"})",
       R"({"error":"updater is not allowed in window \"mini-recording\"","ok":false})"},
      {"meeting-prompt", R"({"kind":"updater","op":"download"})",
       R"({"error":"updater is not allowed in window \"meeting-prompt\"","ok":false})"},
      {"main", "not json", R"({"error":"invalid bridge message","ok":false})"},
      {"main", R"({"kind":"invoke"})", R"({"error":"invalid bridge message","ok":false})"},
  };
  // The hide and close rows need real windows to act on. No dictation-overlay window is made, yet
  // its rows are answered, since the label alone decides them.
  shell.create_window(window("mini-recording"));
  shell.create_window(window("meeting-prompt"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(json::write(send(c.label, c.message), json::Style::Compact), c.reply);
  }
  // Three rows ask to open an address but only one may leave a trace: the file: address and the
  // overlay's request must be refused before they reach the shell.
  EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{"https://example.com/"});
  EXPECT_EQ(shell.is_visible("mini-recording"), false);
  EXPECT_FALSE(shell.has_window("meeting-prompt"));
  // Only main's emit is recorded; the overlay's two are not. The first field is empty because that
  // message named no target.
  EXPECT_EQ(shell.events(), (std::vector<platform::RecordedEvent>{{"", "e", R"({"a":1})"}}));
}

// Dialog replies come only when the fake is answered, so the test alternates between opening a
// dialog and answering it, and compares all replies in order at the end.
TEST_F(BridgeTest, DialogsAskAsToldAndAnswerOnlyOkAsYes) {
  platform::FakeMessageDialogs messages;
  platform::FakeFileChoosers files;
  // The fixture's own bridge is built without dialogs, so this test makes a second one over the
  // same app and dispatcher.
  Bridge with_dialogs{app, dispatcher, BridgeDialogs{&messages, &files}};
  std::vector<std::string> replies;
  auto handle = [&](std::string_view label, const std::string& message) {
    with_dialogs.handle(label, message, [&](std::string r) { replies.push_back(std::move(r)); });
  };
  using platform::MessageDialogAnswer;
  using platform::MessageDialogKind;
  handle(
      "main",
      R"({"kind":"dialog","op":"ask","text":"<b>x</b>","options":{"title":"T","kind":"warning","okLabel":"削除する","cancelLabel":"やめる"}})");
  ASSERT_EQ(messages.open().size(), 1u);
  // This refers into the fake's list of open dialogs. Everything is read from it before the first
  // answer, because answering takes the dialog off that list.
  const auto& asked = messages.open()[0].request;
  // The markup must arrive as typed, as plain text with its tags intact.
  EXPECT_EQ(asked.message, "<b>x</b>");
  EXPECT_EQ(asked.title, "T");
  EXPECT_EQ(asked.kind, MessageDialogKind::warning);
  EXPECT_EQ(asked.ok_label, "削除する");
  EXPECT_EQ(asked.cancel_label, "やめる");
  // Each turn answers the dialog already open and then opens the next. Cancel goes to the first
  // dialog and Closed to the first "again", giving two false replies; the second "again" is left
  // open for the Ok below, which gives true.
  for (MessageDialogAnswer a : {MessageDialogAnswer::Cancel, MessageDialogAnswer::Closed}) {
    messages.answer({a, ""});
    handle("main", R"({"kind":"dialog","op":"ask","text":"again"})");
  }
  messages.answer({MessageDialogAnswer::Ok, "OK"});
  // A "message" dialog only informs: it is answered with null even when Ok is pressed, unlike
  // "ask", which yields true or false.
  handle("main", R"({"kind":"dialog","op":"message","text":"done","options":{"kind":"error"}})");
  EXPECT_EQ(messages.open()[0].request.cancel_label, ""); // one button only
  EXPECT_EQ(messages.open()[0].request.kind, MessageDialogKind::error);
  messages.answer({MessageDialogAnswer::Ok, "OK"});
  // The extension list mixes a usable entry with an empty string and a number. The latter two are
  // dropped and the dialog still opens, with "wav" alone.
  handle(
      "main",
      R"({"kind":"dialog","op":"open","options":{"filterName":"音声","extensions":["wav","",3]}})");
  ASSERT_EQ(files.open().size(), 1u);
  EXPECT_EQ(files.open()[0].request.extensions, std::vector<std::string>{"wav"});
  files.choose("/home/u/録音.wav");
  // Without options the chooser opens all the same, and choosing nothing is answered with ok and
  // null, not with an error.
  handle("main", R"({"kind":"dialog","op":"open"})");
  files.choose(std::nullopt);
  // Refused by label, so the reply comes at once and no dialog waits for an answer.
  handle("mini-recording", R"({"kind":"dialog","op":"ask","text":"x"})");
  EXPECT_EQ(replies,
            (std::vector<std::string>{
                R"({"ok":true,"value":false})",
                R"({"ok":true,"value":false})",
                R"({"ok":true,"value":true})",
                R"({"ok":true,"value":null})",
                R"({"ok":true,"value":"/home/u/録音.wav"})",
                R"({"ok":true,"value":null})",
                R"({"error":"dialog is not allowed in window \"mini-recording\"","ok":false})",
            }));
}

// All the calls are sent before any reply is awaited, so the callbacks may run at the same time on
// several threads.
TEST_F(BridgeTest, ConcurrentCallsAreEachAnsweredExactlyOnce) {
  constexpr int kCalls = 100;
  std::mutex mutex;
  // A multiset keeps duplicates: a message answered twice shows up as a count of 2 instead of
  // vanishing.
  std::multiset<std::string> replies;
  for (int i = 0; i < kCalls; ++i) {
    // The number makes each reply unique: for i = 7 the message carries {"wrong":"7"} and the
    // reply must be {"ok":true,"value":"7"}.
    const std::string message = R"({"kind":"invoke","name":"count_term_occurrences","args":)"
                                R"({"wrong":")" +
                                std::to_string(i) + R"("}})";
    bridge.handle("main", message, [&](std::string reply) {
      std::lock_guard lock(mutex);
      replies.insert(reply);
    });
  }
  // Counted under the replies' lock: once the test sees them all, no pool thread is still
  // inside that lock (an atomic count let the test end while the last one released it).
  auto answered = [&] {
    std::lock_guard lock(mutex);
    return replies.size();
  };
  // Sleeping is enough here: the echo command does not need the UI thread, so nothing has to be
  // pumped with run_pending().
  for (int i = 0; i < 500 && answered() < kCalls; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Together with the loop below this leaves no room for a lost, doubled or foreign reply: there
  // are 100 replies in all, and each of the 100 expected texts occurs once.
  ASSERT_EQ(answered(), std::size_t{kCalls});
  for (int i = 0; i < kCalls; ++i)
    EXPECT_EQ(replies.count(R"({"ok":true,"value":")" + std::to_string(i) + R"("})"), 1u) << i;
}

// A large message (a whole transcript being saved) is parsed away from the UI thread, which
// goes on meanwhile; the messages behind it wait for it, so every message is still acted on in
// the order it came. A long message sent in pieces is acted on in the turn of its last piece.
TEST_F(BridgeTest, LargeMessagesAreParsedAsideAndActedOnInOrder) {
  std::vector<std::string> seen; // by a main-thread command: written on the UI thread only
  // Seven bytes identify a message without keeping the large text: "small-1" and "large-a" stay
  // whole, while both messages sent in pieces come out as "pieced-".
  registry.add("cloudkit_log_react",
               [&seen](const std::string& msg) { seen.push_back(msg.substr(0, 7)); });
  // As long as the limit by itself, so whatever JSON is wrapped around it makes the message longer
  // than the limit.
  const std::string big(kLargeBridgeMessageBytes, 'x');
  auto log = [](const std::string& msg) {
    json::Value m = {{"kind", "invoke"}, {"name", "cloudkit_log_react"}, {"args", {{"msg", msg}}}};
    return json::write(m, json::Style::Compact);
  };
  // A long message as the page sends it: in pieces of its text, each a message of its own.
  auto piece = [](int id, bool last, const std::string& text) {
    json::Value m = {{"kind", "piece"}, {"id", id}, {"last", last}, {"text", text}};
    return json::write(m, json::Style::Compact);
  };
  const std::string pieced = log("pieced-議事録" + big);
  // Each of these characters takes three bytes in UTF-8, so adding 3 cuts right after the first
  // one. A cut inside a character would leave both pieces with invalid text.
  const std::size_t half = pieced.find("議事録") + 3; // between two characters
  // Small, large, broken and pieced messages alternate, so a small one that overtook a large one
  // would change the order seen. Id 7 never gets its last piece: it must neither run nor hold up
  // or mix with ids 8 and 9.
  const std::string messages[] = {
      log("small-1"),
      log("large-a" + big),
      log("small-2"),
      "{" + big, // large, not JSON
      "not json",
      piece(7, false, log("cut-short")), // its page went before the last piece
      piece(8, false, pieced.substr(0, half)),
      piece(8, true, pieced.substr(half)), // large itself: parsed aside
      piece(9, false, log("pieced-small").substr(0, 10)),
      piece(9, true, log("pieced-small").substr(10)),
      log("large-b" + big),
      log("small-3"),
  };
  // Sized in advance so that each callback writes its own slot. Neither this nor the plain counter
  // has a lock, which requires every reply to come on this thread, inside handle() or
  // run_pending().
  std::vector<std::string> replies(std::size(messages)); // by message
  std::size_t replied = 0;
  // The first small message runs inside its own handle() call, as nothing is ahead of it.
  // Everything from the first large one on has to wait for run_pending().
  for (std::size_t i = 0; i < std::size(messages); ++i)
    bridge.handle("main", messages[i], [&replies, &replied, i](std::string r) {
      replies[i] = std::move(r);
      ++replied;
    });
  // Nothing behind the first large message was acted on while it was handed over.
  EXPECT_EQ(seen, std::vector<std::string>{"small-1"});
  for (int i = 0; i < 500 && replied < std::size(messages); ++i) {
    shell.run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Seven commands run from twelve messages: the two broken ones, the abandoned piece and the two
  // opening pieces run nothing, and each last piece runs the joined message in its own place.
  EXPECT_EQ(seen, (std::vector<std::string>{"small-1", "large-a", "small-2", "pieced-", "pieced-",
                                            "large-b", "small-3"}));
  const std::string ok = R"({"ok":true,"value":null})";
  const std::string bad = R"({"error":"invalid bridge message","ok":false})";
  // Only the fourth and fifth messages fail, as they are not JSON. A piece that is merely taken is
  // answered ok, even the one whose message never completes.
  EXPECT_EQ(replies, (std::vector<std::string>{ok, ok, ok, bad, bad, ok, ok, ok, ok, ok, ok, ok}));
}

// A quit finishes the saves the page handed over, whether their parse was still under way or
// their last piece had just arrived; a save still arriving in pieces was never handed over, and
// anything else left waiting is answered that the application is closing.
TEST_F(BridgeTest, AQuitFinishesTheSavesReceivedWhileTheirParseIsUnderWay) {
  // Put into the summary, this makes each save too large to be parsed on the UI thread, so the
  // quit finds it still waiting.
  const std::string big(kLargeBridgeMessageBytes, 'x');
  // Every save carries one meeting with the same id and differs only in its title, so the title in
  // the stored file tells which save was written last.
  auto save = [&](const std::string& title) {
    json::Value meeting = {{"id", "m1"},
                           {"title", title},
                           {"date", "2026-01-01"},
                           {"duration", "30:00"},
                           {"audioPath", ""},
                           {"status", "done"},
                           {"summaryMarkdown", big},
                           {"participants", json::Value::array()}};
    json::Value m = {{"kind", "invoke"},
                     {"name", "save_meetings"},
                     {"args", {{"meetings", json::Value::array({meeting})}}}};
    return json::write(m, json::Style::Compact);
  };
  auto piece = [](int id, bool last, const std::string& text) {
    json::Value m = {{"kind", "piece"}, {"id", id}, {"last", last}, {"text", text}};
    return json::write(m, json::Style::Compact);
  };
  const std::string pieced = save("in pieces");
  // Large as well, but not a save: it must be refused at the quit and not run.
  const std::string other = json::write(json::Value{{"kind", "invoke"},
                                                    {"name", "count_term_occurrences"},
                                                    {"args", {{"wrong", big}}}},
                                        json::Style::Compact);
  // The text is plain ASCII, so the pieces can be cut at any byte without splitting a character.
  const std::string messages[] = {
      save("whole"),                                   // parsed aside
      other,                                           // not a save
      piece(3, false, pieced.substr(0, 1000)),         //
      piece(3, true, pieced.substr(1000)),             // its last piece came: handed over
      piece(4, false, save("cut short").substr(0, 10)) // taken; its save never finished
  };
  std::vector<std::string> replies(std::size(messages));
  // Atomic, unlike the counter in the test of message order, because the saves are finished here
  // without the UI loop that brings replies back to one thread.
  std::atomic<int> replied = 0;
  for (std::size_t i = 0; i < std::size(messages); ++i)
    bridge.handle("main", messages[i], [&replies, &replied, i](std::string r) {
      replies[i] = std::move(r);
      ++replied;
    });
  // The UI loop has ended: the tasks the parsing thread posts never run.
  bridge.finish_received();
  // This must follow finish_received(), which first hands over the messages whose parse was still
  // outstanding; only then can the dispatcher finish the saves they contain.
  EXPECT_TRUE(dispatcher.finish_saves());

  const auto stored = json::parse(testing::read_file(home.data() / "meetings.json"));
  // Stops here if the file is absent or not a list, since the checks below dereference it; the
  // replies to the two saves are printed to show why.
  ASSERT_TRUE(stored && stored->is_array()) << replies[0] << replies[3];
  ASSERT_EQ(stored->size(), 1u);
  // Both saves ran and were written (whole-list saves run side by side: either may land last).
  const std::string ok = R"({"ok":true,"value":null})";
  EXPECT_EQ(replies[0], ok);
  EXPECT_EQ(replies[3], ok);
  const std::string title = (*stored)[0]["title"].get<std::string>();
  EXPECT_TRUE(title == "whole" || title == "in pieces") << title;
  // One reply for each message, including both pieces that were merely taken, so the page is left
  // waiting for nothing.
  EXPECT_EQ(replied.load(), 5);
  EXPECT_EQ(replies[1], R"({"error":"the application is closing","ok":false})");
}

// Answers over the threshold wait on the shelf and reach the page through one fetch of the
// page scheme; small answers and every error travel in the reply.
TEST_F(BridgeTest, LargeAnswersAreFetchedOnceFromThePageScheme) {
  AnswerShelf::Limits limits;
  limits.threshold_bytes = 1000;
  // One shelf serves both ends: the bridge puts large answers on it and the page server takes them
  // off. With two separate shelves every fetch would miss.
  AnswerShelf answers(clock, limits);
  // Fails with its own argument as the error text, which lets a test make an error of any size.
  registry.add("identify_speakers",
               [](const std::string& text) -> std::expected<bool, std::string> {
                 return std::unexpected(text);
               });
  Bridge shelved{app, dispatcher, {}, &answers};
  config::AppContext context = *config::build_app_context(config::page_assets());
  PageServer pages(context, &answers);
  auto fetch = [&](const std::string& path, const char* method = "GET") {
    platform::SchemeRequest request;
    request.method = method;
    request.path = path;
    return pages.serve(request);
  };

  // Japanese, astral characters and escapes, around the threshold.
  const std::string unit = "議事録🎤𠮷\"\\\n";
  // Adds whole units, so no character is ever cut. The result may run past the wanted size by less
  // than one unit; 100 and 1000 bytes come out exact, as 5 and 50 units.
  auto text_of = [&](std::size_t at_least) {
    std::string t;
    while (t.size() < at_least)
      t += unit;
    return t;
  };
  struct Case {
    const char* name;
    const char* command;
    std::string text;
    bool by_ref;
  };
  // Only answers above the limit go to the shelf: 998 letters make exactly 1000 bytes with their
  // quotes and stay in the reply, while 999 make 1001 and are fetched.
  const Case cases[] = {
      {"small answer", "count_term_occurrences", text_of(100), false},
      // The threshold counts the answer's JSON text: the quotes make 998 letters 1000 bytes.
      {"answer at the threshold", "count_term_occurrences", std::string(998, 'a'), false},
      {"answer just over it", "count_term_occurrences", std::string(999, 'a'), true},
      {"large answer", "count_term_occurrences", text_of(1000), true},
      {"very large answer", "count_term_occurrences", text_of(3'000'000), true},
      {"large error", "identify_speakers", text_of(5000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value args = json::Value::object();
    // Each command has its own argument key, and a wrong one would bring the missing-key error
    // instead of the answer under test.
    args[c.command == std::string("identify_speakers") ? "transcript" : "wrong"] = c.text;
    json::Value message = {{"kind", "invoke"}, {"name", c.command}, {"args", args}};
    std::promise<std::string> got;
    shelved.handle("main", json::write(message, json::Style::Compact),
                   [&got](std::string reply) { got.set_value(std::move(reply)); });
    auto future = got.get_future();
    for (int i = 0;
         i < 500 && future.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
         ++i)
      shell.run_pending();
    const json::Value reply = *json::parse(future.get());
    // The page fetches the bare JSON value, without the "ok" and "value" wrapping of a direct
    // reply.
    const std::string value_json = json::write(json::Value(c.text), json::Style::Compact);
    // At 5000 bytes this is well over the limit, yet an error has to arrive whole in the reply and
    // never as a reference.
    if (std::string(c.command) == "identify_speakers") {
      EXPECT_EQ(reply, (json::Value{{"ok", false}, {"error", c.text}}));
      continue;
    }
    if (!c.by_ref) {
      EXPECT_EQ(reply, (json::Value{{"ok", true}, {"value", c.text}}));
      continue;
    }
    // Exactly "ok" and "ref": a reply that also carried the value would defeat the point of
    // shelving it.
    ASSERT_EQ(reply.size(), 2u) << json::write(reply, json::Style::Compact).substr(0, 200);
    EXPECT_EQ(reply["ok"], true);
    const std::string ref = reply["ref"].get<std::string>();
    // The path ends in 32 lowercase hexadecimal digits right after the prefix, and the next checks
    // hold it to that form.
    ASSERT_EQ(ref.size(), kAnswerPathPrefix.size() + 32) << ref;
    EXPECT_EQ(ref.substr(0, kAnswerPathPrefix.size()), kAnswerPathPrefix);
    EXPECT_EQ(ref.find_first_not_of("0123456789abcdef", kAnswerPathPrefix.size()),
              std::string::npos);
    // This has to come before the GET: the 200 that follows shows that a refused method left the
    // answer on the shelf.
    EXPECT_EQ(fetch(ref, "HEAD").status, 405); // looks at it without taking it
    const platform::SchemeResponse first = fetch(ref);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.content_type, "application/json; charset=utf-8");
    // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both texts, which run to
    // megabytes in one row.
    EXPECT_TRUE(first.body == value_json);
    const auto header = [&](const char* name) {
      for (const auto& [k, v] : first.headers)
        if (k == name)
          return v;
      return std::string();
    };
    EXPECT_EQ(header("Cache-Control"), "no-store");
    EXPECT_EQ(header("Content-Security-Policy"), context.content_security_policy);
    EXPECT_EQ(fetch(ref).status, 404); // taken once
  }
  EXPECT_EQ(fetch(std::string(kAnswerPathPrefix) + std::string(32, '0')).status, 404);
  // Three rows were shelved and each was taken by its fetch; the small answers and the error never
  // got here.
  EXPECT_EQ(answers.size(), 0u);
}

// The text of a kept answer, wherever it waits.
std::string text_of(const KeptAnswer& answer) {
  // An answer held in memory has no file and carries its text directly.
  if (!answer.file)
    return answer.text;
  std::string text(answer.file_length, '\0');
  // Reads at a fixed offset and checks the full length, so a short read fails the test instead of
  // passing as a shorter text.
  EXPECT_EQ(::pread(*answer.file, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  return text;
}

// The shelf keeps every answer until it is taken or its time is up, however many wait: what
// does not fit in its memory waits in a file.
TEST(AnswerShelfTest, KeepsEveryAnswerUntilTakenOrExpiredWithinItsMemory) {
  platform::ManualClock clock;
  tesmera::testing::TempDir files;
  AnswerShelf::Limits limits;
  limits.lifetime = std::chrono::seconds(60);
  // Ten bytes in all: "12345" and "1234" use nine of them, so "123" no longer fits, and a text of
  // twelve bytes never can.
  limits.memory_bytes = 10;
  limits.file_folder = files.path();
  struct Case {
    const char* name;
    std::vector<std::string> put; // in order
    std::chrono::milliseconds wait;
    bool still_there; // every one, after the wait
  };
  using std::chrono::milliseconds;
  std::vector<std::string> many;
  // Three characters of three bytes each plus the number: from 10 on that makes 11 bytes, more
  // than the whole memory limit by itself.
  for (int i = 0; i < 100; ++i)
    many.push_back(std::to_string(i) + "議事録");
  // The lifetime ends exactly at its limit: after 59,999 ms an answer can still be taken, after
  // 60,000 ms it is gone.
  const Case cases[] = {
      {"taken within its time", {"a"}, milliseconds(59'999), true},
      {"expired", {"a"}, milliseconds(60'000), false},
      {"more than memory holds", {"12345", "1234", "123"}, milliseconds(0), true},
      {"one larger than the memory alone", {"123456789012"}, milliseconds(0), true},
      {"many at once", many, milliseconds(0), true},
      {"many at once, expired", many, milliseconds(60'000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh shelf for each row, while the clock runs on from row to row; an answer's time is
    // counted from when it was put, so the rows do not disturb each other.
    AnswerShelf shelf(clock, limits);
    std::vector<std::string> paths;
    for (const std::string& text : c.put) {
      paths.push_back(shelf.put(text));
      // Checked after each put, since the bound must hold at every moment and not just once
      // everything has been stored.
      EXPECT_LE(shelf.memory_bytes(), limits.memory_bytes);
    }
    clock.advance(c.wait);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const auto taken = shelf.take(paths[i]);
      ASSERT_EQ(taken.has_value(), c.still_there) << i;
      if (taken) {
        EXPECT_EQ(text_of(*taken), c.put[i]) << i;
      }
      // Holds for expired rows as well: a path that has yielded nothing does not yield something
      // later.
      EXPECT_FALSE(shelf.take(paths[i])) << "taken once";
    }
    EXPECT_EQ(shelf.size(), 0u);
    EXPECT_EQ(shelf.memory_bytes(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(files.path())) << "the files have no name";
  }
}

// Many large answers outstanding at once (the page asked for them together and fetches them
// as their replies come): every one is served, while the shelf's memory stays within bounds.
TEST_F(BridgeTest, ManyLargeAnswersOutstandingAreAllServed) {
  tesmera::testing::TempDir files;
  AnswerShelf::Limits limits;
  limits.threshold_bytes = 1000;
  // The texts add up to 1,190,000 bytes against 65,536 of memory, so the greater part of them must
  // wait in files.
  limits.memory_bytes = 64 * 1024;
  limits.file_folder = files.path();
  AnswerShelf answers(clock, limits);
  Bridge shelved{app, dispatcher, {}, &answers};
  config::AppContext context = *config::build_app_context(config::page_assets());
  PageServer pages(context, &answers);

  constexpr int kCalls = 100;
  std::mutex mutex;
  std::map<int, std::string> replies;
  std::vector<std::string> texts;
  for (int i = 0; i < kCalls; ++i) {
    // Lengths run from 2000 to 21,800 bytes, all over the limit. Letters repeat every 26 calls but
    // the lengths never do, so an answer served under the wrong path cannot match.
    texts.push_back(std::string(2000 + 200 * i, static_cast<char>('a' + i % 26)));
    json::Value message = {{"kind", "invoke"},
                           {"name", "count_term_occurrences"},
                           {"args", {{"wrong", texts.back()}}}};
    // The index is copied because the loop variable changes on, and replies are stored under it
    // because they may arrive in any order.
    shelved.handle("main", json::write(message, json::Style::Compact), [&, i](std::string r) {
      std::lock_guard lock(mutex);
      replies.emplace(i, std::move(r));
    });
  }
  for (int i = 0; i < 1000; ++i) {
    {
      // Held only for the count and released before the sleep; otherwise the callbacks could not
      // store their replies while the test waits.
      std::lock_guard lock(mutex);
      if (replies.size() == kCalls)
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(replies.size(), std::size_t{kCalls});
  // Checked before the first fetch, so all 100 answers wait together while the memory bound below
  // is tested.
  EXPECT_EQ(answers.size(), std::size_t{kCalls});
  EXPECT_LE(answers.memory_bytes(), limits.memory_bytes);
  for (const auto& [i, reply] : replies) {
    SCOPED_TRACE(i);
    const json::Value r = *json::parse(reply);
    ASSERT_TRUE(r.contains("ref")) << reply.substr(0, 200);
    platform::SchemeRequest request;
    request.path = r["ref"].get<std::string>();
    const platform::SchemeResponse served = pages.serve(request);
    ASSERT_EQ(served.status, 200);
    std::string body = served.body;
    // An answer that waited in a file is served as a file with an offset and length instead of a
    // body, so the test reads that stretch itself. Reading at an offset does not depend on the
    // descriptor's current position.
    if (served.file) {
      body.resize(served.file_length);
      ASSERT_EQ(
          ::pread(*served.file, body.data(), body.size(), static_cast<off_t>(served.file_offset)),
          static_cast<ssize_t>(body.size()));
    }
    EXPECT_TRUE(body == json::write(json::Value(texts[i]), json::Style::Compact));
  }
  EXPECT_EQ(answers.size(), 0u);
}

// An answer the page never fetches is freed when its time is up, without another call.
TEST_F(BridgeTest, AnAnswerNobodyFetchesIsFreedWhenItsTimeIsUp) {
  AnswerShelf::Limits limits;
  limits.threshold_bytes = 10;
  AnswerShelf answers(clock, limits);
  Bridge shelved{app, dispatcher, {}, &answers};
  // The reply comes from the async pool: handed over through a future, never read while it
  // is written.
  std::promise<std::string> replied;
  shelved.handle("main",
                 R"({"kind":"invoke","name":"count_term_occurrences","args":{"wrong":")" +
                     std::string(100, 'x') + R"("}})",
                 [&replied](std::string r) { replied.set_value(std::move(r)); });
  // The future may be taken after the reply has already been set: the value stays in the state
  // that promise and future share.
  auto got = replied.get_future();
  for (int i = 0;
       i < 500 && got.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
    shell.run_pending();
  // Fails here if the wait ran out, because get() on a future that is not ready would block the
  // test.
  ASSERT_EQ(got.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const std::string reply = got.get();
  ASSERT_NE(reply.find("\"ref\""), std::string::npos) << reply;
  EXPECT_EQ(answers.size(), 1u);
  // The order matters: the clock must first reach the end of the lifetime, so that run_pending()
  // finds the clean-up due. The shelf is asked for nothing in between.
  clock.advance(limits.lifetime);
  shell.run_pending();
  EXPECT_EQ(answers.size(), 0u);
}

TEST(BridgeScriptTest, CarriesTheLabelAndConfigAsData) {
  tesmera::testing::ScopedEnv backend("TESMERA_BACKEND_URL", "https://api.example.com/v1");
  // A value with a closing tag, both kinds of quote and a backslash. In the script it must stand
  // as one JSON string: the double quote and the backslash gain a backslash, the rest is
  // unchanged.
  tesmera::testing::ScopedEnv label_env("TESMERA_SITE_URL", "</script>\"'\\");
  const std::string script = bridge_script("main");
  EXPECT_NE(script.find(R"("label":"main")"), std::string::npos);
  EXPECT_NE(script.find(R"("backendUrl":"https://api.example.com/v1")"), std::string::npos);
  EXPECT_NE(script.find(R"("siteUrl":"</script>\"'\\")"), std::string::npos);
  EXPECT_NE(script.find("__deliver"), std::string::npos);
}

// ---- the page scheme ----

class PageServerTest : public ::testing::Test {
protected:
  PageServerTest() {
    context = *config::build_app_context(config::page_assets());
    // Replaces the list of folders whose files may be served. The data folder is not named here,
    // yet the cases below expect its picture to be served as well.
    context.local_file_roots = {(home.root() / "Downloads").string(), (tmp.path()).string()};
    std::filesystem::create_directories(home.root() / "Downloads");
    testing::write_file(home.data() / "shot.png", "\x89PNG fake");
    // A thousand bytes, so the last valid offset is 999 in the range cases.
    testing::write_file(home.root() / "Downloads" / "talk.wav", std::string(1000, 'w'));
    testing::write_file(home.root() / "Downloads" / "notes.txt", "text");
    // Lies in the home folder itself, one level above Downloads, and so outside every allowed
    // folder although its type would be accepted.
    testing::write_file(home.root() / "secret.wav", "outside");
    // The link itself lies in an allowed folder but leads out of it, which a check of the path's
    // text alone would miss.
    std::filesystem::create_symlink(home.root() / "secret.wav", tmp / "link.wav");
  }

  // A new server for each request, so no case can depend on what an earlier one left behind.
  platform::SchemeResponse get(const std::string& path,
                               std::optional<std::string> range = std::nullopt) {
    PageServer server(context);
    platform::SchemeRequest r;
    r.path = path;
    r.range = std::move(range);
    return server.serve(r);
  }

  // Encodes the slashes too, so a whole path becomes a single segment: "/tmp/a.wav" turns into
  // "%2Ftmp%2Fa.wav".
  static std::string encode(const std::string& path) {
    std::string out;
    // The bytes must be unsigned: std::isalnum is undefined for negative values, and a negative
    // char would print as more than two hexadecimal digits.
    for (unsigned char c : path) {
      if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
        out.push_back(static_cast<char>(c));
      } else {
        // Room for the percent sign, two digits and the terminating zero.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
    return out;
  }

  testing::ScratchHome home;
  tesmera::testing::TempDir tmp;
  config::AppContext context;
};

TEST_F(PageServerTest, ServesPageFilesWithThePolicy) {
  struct Case {
    const char* path;
    int status;
    const char* type;
  };
  // The query and fragment play no part in finding the file. "/local-file" with no path after it
  // is treated like any missing page.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/index.html", 200, "text/html; charset=utf-8"},
      {"/index.html?x=1#y", 200, "text/html; charset=utf-8"},
      {"/licenses/react-MIT.txt", 200, "text/plain; charset=utf-8"},
      {"/missing.js", 404, nullptr},
      {"/local-file", 404, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = get(c.path);
    EXPECT_EQ(r.status, c.status);
    if (c.type) {
      EXPECT_EQ(r.content_type, c.type);
    }
    // Error answers must carry the policy too. The assertion stops an empty list from being
    // indexed below.
    ASSERT_FALSE(r.headers.empty());
    EXPECT_EQ(r.headers[0].first, "Content-Security-Policy");
    EXPECT_NE(r.headers[0].second.find("script-src 'self';"), std::string::npos);
  }
  EXPECT_NE(get("/").body.find("<div id=\"root\">"), std::string::npos);
}

TEST_F(PageServerTest, ServesOnlyAllowedLocalFiles) {
  struct Case {
    std::string name;
    std::string path; // the decoded path
    int status;
  };
  const std::string downloads = (home.root() / "Downloads").string();
  // Being in an allowed folder is not enough: the text file is refused for its type, and the link
  // and the parent step for where they lead. A missing file in an allowed folder gives 404, and a
  // path that is not absolute gives 400.
  const Case cases[] = {
      {"picture in the data folder", (home.data() / "shot.png").string(), 200},
      {"recording in Downloads", downloads + "/talk.wav", 200},
      {"link out of an allowed folder", (tmp / "link.wav").string(), 403},
      {"text file", downloads + "/notes.txt", 403},
      {"parent step", downloads + "/../secret.wav", 403},
      {"outside every folder", (home.root() / "secret.wav").string(), 403},
      {"missing file", downloads + "/gone.wav", 404},
      {"relative path", "talk.wav", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = get("/local-file/" + encode(c.path));
    EXPECT_EQ(r.status, c.status) << r.body;
    // A file is handed out exactly when the status is 200, so a refusal can never come with an
    // open file attached.
    EXPECT_EQ(r.file == nullptr, c.status != 200);
  }
  // The path ends in the middle of an escape, which makes the request malformed and not merely a
  // missing file.
  EXPECT_EQ(get("/local-file/%2Ftmp%2").status, 400);
  // "%00" decodes to a zero byte. To a system call the path would end there, at "/tmp", so the
  // request is rejected as malformed.
  EXPECT_EQ(get("/local-file/%2Ftmp%00.wav").status, 400);
}

// Any local user may leave a FIFO named like a recording in the temporary folder: it is refused
// at once instead of holding the page's request until someone writes to it.
TEST_F(PageServerTest, RefusesAPipeWithoutWaitingForAWriter) {
  const std::filesystem::path pipe = tmp / "talk.wav";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Runs on another thread so that a request stuck in opening the pipe can be noticed instead of
  // hanging the test.
  auto served = std::async(std::launch::async,
                           [&] { return get("/local-file/" + encode(pipe.string())).status; });
  const bool answered = served.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Opening the write end releases a reader blocked in open(). Without it, get() below would wait
  // forever.
  if (!answered)
    ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)); // lets the waiting open go on
  EXPECT_TRUE(answered) << "the request waited for a writer on the pipe";
  EXPECT_EQ(served.get(), 403);
}

TEST_F(PageServerTest, AnswersRangesOfLocalFiles) {
  struct Case {
    std::optional<std::string> range;
    int status;
    std::uint64_t offset;
    std::uint64_t length;
    const char* content_range; // nullptr: none
  };
  // An end past the file is cut to the last byte, so "bytes=900-5000" gives 100 bytes, and
  // "bytes=-10" means the last ten, from offset 990. A start at 1000 has nothing to send and gives
  // 416. Reversed, multiple and foreign-unit ranges are ignored and the whole file is sent.
  const Case cases[] = {
      {std::nullopt, 200, 0, 1000, nullptr},
      {"bytes=0-", 206, 0, 1000, "bytes 0-999/1000"},
      {"bytes=100-199", 206, 100, 100, "bytes 100-199/1000"},
      {"bytes=900-5000", 206, 900, 100, "bytes 900-999/1000"},
      {"bytes=-10", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
      {"bytes=5-1", 200, 0, 1000, nullptr},
      {"bytes=0-1,5-6", 200, 0, 1000, nullptr},
      {"items=0-1", 200, 0, 1000, nullptr},
  };
  const std::string path = "/local-file/" + encode((home.root() / "Downloads/talk.wav").string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range.value_or("(none)"));
    const auto r = get(path, c.range);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.file_offset, c.offset);
    EXPECT_EQ(r.file_length, c.length);
    // Optional, so that a missing header is told apart from an empty one.
    std::optional<std::string> content_range;
    for (const auto& [name, value] : r.headers)
      if (name == "Content-Range")
        content_range = value;
    EXPECT_EQ(content_range.has_value(), c.content_range != nullptr);
    if (c.content_range) {
      EXPECT_EQ(*content_range, c.content_range);
    }
  }
}

TEST(NavigationTest, OnlyTheOwnPageLoads) {
  struct Case {
    const char* url;
    platform::Navigation expected;
  };
  // The scheme is matched without regard to case, but the host must be "localhost" in full; merely
  // starting with it is refused. Web, mail and telephone addresses go to the outside, and
  // everything else here, the empty address included, is refused.
  const Case cases[] = {
      {"tesmera-app://localhost/index.html", platform::Navigation::Load},
      {"TESMERA-APP://localhost/", platform::Navigation::Load},
      {"tesmera-app://evil/index.html", platform::Navigation::Refuse},
      {"tesmera-app://localhost.evil/", platform::Navigation::Refuse},
      {"https://example.com/", platform::Navigation::OpenExternal},
      {"HTTP://example.com/", platform::Navigation::OpenExternal},
      {"mailto:a@example.com", platform::Navigation::OpenExternal},
      {"tel:+81000", platform::Navigation::OpenExternal},
      {"file:///etc/passwd", platform::Navigation::Refuse},
      {"javascript:alert(1)", platform::Navigation::Refuse},
      {"about:blank", platform::Navigation::Refuse},
      {"data:text/html,x", platform::Navigation::Refuse},
      {"", platform::Navigation::Refuse},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::classify_navigation(c.url, "tesmera-app"), c.expected) << c.url;
}

} // namespace
} // namespace tesmera::shell

namespace tesmera::shell {
namespace {

TEST_F(PageServerTest, LoopbackMediaServerNeedsTheTokenAndAnswersRanges) {
  // Declared before the media server, which refers to it, and therefore destroyed after it.
  PageServer pages(context);
  MediaServer media(pages);
  ASSERT_TRUE(media.start());
  // rfind with position 0 can only match at the very start, so this checks that the base address
  // begins with the origin and a slash.
  ASSERT_EQ(media.base_url().rfind(media.origin() + "/", 0), 0u);
  // Keeps its leading slash, so a request path is simply the token followed by the page scheme's
  // path.
  const std::string token = media.base_url().substr(media.origin().size());
  httplib::Client client(media.origin());
  const std::string wav = "/local-file/" + encode((home.root() / "Downloads/talk.wav").string());
  struct Case {
    std::string path;
    std::string range;
    int status;
    std::size_t bytes;
  };
  // A missing or wrong token gives 404, the same as an unknown page. The right token opens no
  // further folders: the file outside them is still refused with 403.
  const Case cases[] = {
      {token + wav, "", 200, 1000},
      {token + wav, "bytes=100-199", 206, 100},
      {wav, "", 404, 0},
      {"/wrong-token" + wav, "", 404, 0},
      {token + "/local-file/" + encode((home.root() / "secret.wav").string()), "", 403, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.range);
    httplib::Headers headers;
    if (!c.range.empty())
      headers.emplace("Range", c.range);
    auto res = client.Get(c.path, headers);
    // The result is empty when the connection itself failed, and must not be dereferenced then.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // Sizes are compared for successful answers only; the byte counts in the refused rows are not
    // checked.
    if (c.status < 300) {
      EXPECT_EQ(res->body.size(), c.bytes);
    }
  }
}

} // namespace
} // namespace tesmera::shell
