// The dispatcher: argument reading and its texts, exact names, run kinds, failures of work
// functions, injected state.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/dispatcher.hpp"
#include "shell/main_thread.hpp"
#include "shell/managed_state.hpp"
#include "shell/register_commands.hpp"
#include "json/json.hpp"

namespace tesmera::shell {
namespace {

// Runs command calls through the dispatcher from name and payload to the JSON text or error text
// of the answer. A fixture test binds small lambdas, or the real shell functions, to names in the
// registry; the dispatcher is then built over that registry, the task loop and the injected state,
// and a call goes through it to the lambda and back as an Answer. Tests that dispatch directly get
// the answer in a callback and, where the main thread is involved, have to run the loop themselves
// and quit it. The later suites need no dispatcher: they check the registry's binding rules, the
// command table behind it, and the lock that remembers a failed holder.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  // A malformed payload in a test throws here, so a typo fails the test instead of passing for an
  // answer of the dispatcher.
  if (!v)
    throw std::runtime_error(v.error());
  return *v;
}

// A registry of stand-in work functions bound to real rows of the table, and a dispatcher
// whose main thread is the test's own thread.
class DispatchTest : public ::testing::Test {
protected:
  // Hands back the finished answer, so a test can read what the work wrote as soon as this
  // returns. The default payload is an object without keys, which suits commands that take no
  // arguments.
  Answer call(const std::string& name, const std::string& payload = "{}") {
    return call_command(dispatcher(), loop, name, Payload(parse(payload)));
  }
  // Skips the JSON parsing of call(), which lets a test send a payload of raw bytes.
  Answer call_raw(const std::string& name, Payload payload) {
    return call_command(dispatcher(), loop, name, std::move(payload));
  }
  // Built on first use, so a test can register its work first. A test that needs other pool sizes
  // fills dispatcher_ itself beforehand, and this then returns that one.
  Dispatcher& dispatcher() {
    if (!dispatcher_)
      dispatcher_ = std::make_unique<Dispatcher>(
          registry, loop, Injected{nullptr, &state, &auth_link, &oauth_request});
    return *dispatcher_;
  }

  CommandRegistry registry;
  TaskLoop loop;
  AppState state;
  PendingAuthLink auth_link;
  PendingOAuthRequest oauth_request;
  // Declared last and therefore destroyed first, while the registry, loop and state it was given
  // still exist. A test's own locals die even earlier, so a test whose tasks use them must wait
  // for the answers or reset this pointer itself.
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(DispatchTest, ReadsArgumentsByTheirKindWithTheLayerTexts) {
  // Atomic because work may run on a pool thread while the test reads the count on its own.
  std::atomic<int> runs{0};
  registry.add("cleanup_old_audio", [&](std::uint32_t days) {
    ++runs;
    return days;
  });
  // Returns both strings joined, though the cases below reach this command only with bad
  // arguments; its part here is to count a run that should not happen.
  registry.add("save_transcript", [&](const std::string& path, const std::string& content) {
    ++runs;
    return path + content;
  });
  register_shell_commands(registry); // cloudkit_log_react, dictation_set_token: real rows

  // The part that all refusals of this argument share; each case adds only its own reason.
  const std::string days = "invalid args `olderThanDays` for command `cleanup_old_audio`: ";
  // ok decides which side of the Answer is compared with the expected text.
  struct Case {
    const char* command;
    const char* payload;
    bool ok;
    std::string answer; // the JSON answer, or the error text
  };
  // The number cases walk the edges of u32: 4294967295 is the largest value taken, and 4294967296
  // and -1 are integers out of range, hence "invalid value". 2.5 and also 5.0 are "invalid type",
  // because a number written with a fraction is no integer even when it is whole. A payload that
  // is an array or a bare number has no keys, so the key counts as missing. The token may be
  // absent or null, while msg may be neither.
  const Case cases[] = {
      {"cleanup_old_audio", R"({"olderThanDays":30})", true, "30"},
      {"cleanup_old_audio", R"({"olderThanDays":0,"unknownKey":[1,2]})", true, "0"},
      {"cleanup_old_audio", R"({"olderThanDays":4294967295})", true, "4294967295"},
      {"cleanup_old_audio", R"({"olderThanDays":2.5})", false,
       days + "invalid type: floating point `2.5`, expected u32"},
      {"cleanup_old_audio", R"({"olderThanDays":5.0})", false,
       days + "invalid type: floating point `5.0`, expected u32"},
      {"cleanup_old_audio", R"({"olderThanDays":-1})", false,
       days + "invalid value: integer `-1`, expected u32"},
      {"cleanup_old_audio", R"({"olderThanDays":4294967296})", false,
       days + "invalid value: integer `4294967296`, expected u32"},
      {"cleanup_old_audio", R"({"olderThanDays":"30"})", false,
       days + "invalid type: string \"30\", expected u32"},
      {"cleanup_old_audio", R"({"olderThanDays":null})", false,
       days + "invalid type: null, expected u32"},
      {"cleanup_old_audio", R"({"olderthandays":30})", false,
       days + "command cleanup_old_audio missing required key olderThanDays"},
      {"cleanup_old_audio", R"([30])", false,
       days + "command cleanup_old_audio missing required key olderThanDays"},
      {"cleanup_old_audio", R"(30)", false,
       days + "command cleanup_old_audio missing required key olderThanDays"},
      {"cloudkit_log_react", R"({})", false,
       "invalid args `msg` for command `cloudkit_log_react`: "
       "command cloudkit_log_react missing required key msg"},
      {"cloudkit_log_react", R"({"msg":null})", false,
       "invalid args `msg` for command `cloudkit_log_react`: invalid type: null, expected a "
       "string"},
      {"cloudkit_log_react", R"({"msg":5})", false,
       "invalid args `msg` for command `cloudkit_log_react`: "
       "invalid type: integer `5`, expected a string"},
      {"cloudkit_log_react", R"({"msg":"x"})", true, "null"},
      {"dictation_set_token", R"({})", true, "null"},
      {"dictation_set_token", R"({"token":null})", true, "null"},
      {"dictation_set_token", R"({"token":5})", false,
       "invalid args `token` for command `dictation_set_token`: "
       "invalid type: integer `5`, expected a string"},
      // The first failing argument in the row's order is named; the ones behind it are not
      // looked at.
      {"save_transcript", R"([])", false,
       "invalid args `path` for command `save_transcript`: "
       "command save_transcript missing required key path"},
      {"save_transcript", R"({"content":5})", false,
       "invalid args `path` for command `save_transcript`: "
       "command save_transcript missing required key path"},
      {"save_transcript", R"({"path":"a","content":false})", false,
       "invalid args `content` for command `save_transcript`: "
       "invalid type: boolean `false`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload);
    // Taken anew for each case, since the accepted cases before it have already raised the count.
    const int runs_before = runs;
    const Answer a = call(c.command, c.payload);
    // Must be an ASSERT: the next line reads the value or the error according to c.ok, and reading
    // the side that is not there is undefined. The message prints whichever side exists.
    ASSERT_EQ(a.has_value(), c.ok) << (a ? *a : a.error());
    EXPECT_EQ(c.ok ? *a : a.error(), c.answer);
    if (!c.ok) {
      EXPECT_EQ(runs, runs_before) << "work ran despite a bad argument";
    }
  }
}

TEST_F(DispatchTest, RawBytesAreRefusedOnlyByCommandsWithArguments) {
  registry.add("cleanup_old_audio", [](std::uint32_t) {});
  // Works beside the line above only as long as the shell functions do not include
  // cleanup_old_audio, because a second binding of a name throws.
  register_shell_commands(registry);
  // Three bytes that are not JSON: with no key to look up, the very first argument is refused,
  // with a text of its own instead of "missing required key".
  const Answer with_args = call_raw("cleanup_old_audio", Payload(RawBytes{{1, 2, 3}}));
  ASSERT_FALSE(with_args);
  EXPECT_EQ(with_args.error(),
            "invalid args `olderThanDays` for command `cleanup_old_audio`: expected a JSON value "
            "for key olderThanDays, but the call carried raw bytes");
  // This command reads no argument, so nothing ever looks at the payload and the bytes do no harm.
  const Answer without_args = call_raw("meeting_detection_supported", Payload(RawBytes{{1}}));
  ASSERT_TRUE(without_args);
  EXPECT_EQ(*without_args, "true");
}

TEST_F(DispatchTest, NamesMatchExactly) {
  std::atomic<int> runs{0};
  registry.add("file_exists", [&](const std::string&) {
    ++runs;
    return true;
  });
  // Near misses of the 11 characters of file_exists (case, a space or newline at either end, one
  // letter short), then names of 0, 1, 34 and 38 characters, so that unusual lengths are refused
  // too.
  const std::string names[] = {
      "File_exists", "file_exists ",       "file_exist",        " file_exists", "file_exists\n", "",
      "a",           std::string(34, 'x'), std::string(38, 'x')};
  for (const std::string& name : names) {
    SCOPED_TRACE("[" + name + "]");
    std::atomic<bool> answered{false};
    // For an unknown name the return value false is the whole reply: the callback is never called.
    // The caller has to produce the error text, as call_command does a few lines below.
    EXPECT_FALSE(dispatcher().dispatch_command(name, Payload(parse(R"({"path":"p"})")),
                                               [&](Answer) { answered = true; }));
    EXPECT_FALSE(answered);
    const Answer a = call(name, R"({"path":"p"})");
    // Guards the next line, which may read error() only when there is no value.
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "command " + name + " not found");
  }
  // Nine names tried twice each, once directly and once through call(), and none of the 18
  // attempts got through to the work.
  EXPECT_EQ(runs, 0);
  // A row of the table without a registered work function is unknown as well.
  EXPECT_EQ(call("start_recording", R"({"audioSource":"mic"})").error(),
            "command start_recording not found");
  // The exact name still works, so the refusals above were not caused by the binding or the
  // payload.
  EXPECT_EQ(call("file_exists", R"({"path":"p"})").value(), "true");
}

TEST_F(DispatchTest, MainThreadCommandsRunOnTheLoopThread) {
  std::thread::id ran_on;
  // A plain thread id without a lock is enough, because this work runs on the loop's thread, which
  // is the test's own.
  registry.add("cancel_mic_request", [&] { ran_on = std::this_thread::get_id(); });
  // No one calls loop.run() here; call_command is given the loop and sees to it that the
  // main-thread work gets done.
  ASSERT_TRUE(call("cancel_mic_request"));
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // Called from another thread, the call is carried over to the loop's thread.
  ran_on = {};
  // Carries the answer out of the callback; it can be set once only, so a second answer to the
  // same call would throw.
  std::promise<Answer> answer;
  std::thread caller([&] {
    // The answer is stored before quit() is called, so once run() returns there is a value to
    // read.
    EXPECT_TRUE(dispatcher().dispatch_command("cancel_mic_request", Payload(json::Value::object()),
                                              [&](Answer a) {
                                                answer.set_value(std::move(a));
                                                loop.quit();
                                              }));
  });
  // Blocks this thread until the callback quits the loop. Without it the call carried over from
  // the other thread would stay queued.
  loop.run();
  // The caller thread uses this test's locals by reference and has to end before they do.
  caller.join();
  EXPECT_EQ(answer.get_future().get().value(), "null");
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(DispatchTest, AsyncCommandsAreHandledAtOnceAndAnsweredFromTheirTask) {
  std::atomic<int> runs{0};
  // A promise takes one value only, so the work below may run just once in this test; a second run
  // would throw inside the work and turn its answer into a failure.
  std::promise<std::thread::id> ran_on;
  registry.add("generate_meeting_title", [&](const std::string& summary) {
    ++runs;
    ran_on.set_value(std::this_thread::get_id());
    return std::optional<std::string>(summary + "!");
  });
  // Returns an empty optional to show how "no value" is answered.
  registry.add("compress_finished_audio", [&](const std::string&) {
    ++runs;
    return std::optional<std::string>();
  });

  // A bad argument: still reported as handled; the rejection comes from the task.
  for (const auto& [name, key] :
       {std::pair<std::string, std::string>{"generate_meeting_title", "summary"},
        {"compress_finished_audio", "audioPath"}}) {
    // A new promise for each command, since each is answered once.
    std::promise<Answer> answer;
    EXPECT_TRUE(dispatcher().dispatch_command(name, Payload(parse("{}")),
                                              [&](Answer a) { answer.set_value(std::move(a)); }));
    // The loop is not running while this waits, so the answer has to arrive without the help of
    // the main thread.
    const Answer a = answer.get_future().get();
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "invalid args `" + key + "` for command `" + name + "`: command " + name +
                             " missing required key " + key);
  }
  // Both calls were reported as handled, yet neither reached its work function.
  EXPECT_EQ(runs, 0);

  EXPECT_EQ(call("generate_meeting_title", R"({"summary":"議事録"})").value(), "\"議事録!\"");
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
  // The empty optional becomes JSON null, the same answer as that of a function returning void.
  EXPECT_EQ(call("compress_finished_audio", R"({"audioPath":"a.wav"})").value(), "null");
}

TEST_F(DispatchTest, AsyncWorkHandsLongWaitsToTheBlockingPool) {
  // Plain variables written on other threads; they are read only after call() has returned, when
  // the work is over.
  std::thread::id task_thread;
  std::thread::id wait_thread;
  registry.add("generate_meeting_title", [&](const std::string& summary) {
    task_thread = std::this_thread::get_id();
    // Gives back what the inner function returns. Capturing summary by reference is sound because
    // the outer work stays here until the inner one has ended.
    return wait_on_blocking_pool([&] {
      wait_thread = std::this_thread::get_id();
      if (summary == "throw")
        throw std::runtime_error("boom");
      return std::optional<std::string>(summary);
    });
  });
  EXPECT_EQ(call("generate_meeting_title", R"({"summary":"x"})").value(), "\"x\"");
  // Three threads take part: the test's own, the one running the task, and the one doing the wait.
  // A wait on the task's own thread would fail here.
  EXPECT_NE(wait_thread, task_thread);
  EXPECT_NE(wait_thread, std::this_thread::get_id());
  // The wait's exception ends the call like any failure of the work.
  EXPECT_FALSE(call("generate_meeting_title", R"({"summary":"throw"})").has_value());

  // Outside a dispatcher task the work runs where it is called.
  std::thread::id here;
  // Called from the test's thread, which is no task, so the function runs in place and "here" is
  // set when the call returns.
  wait_on_blocking_pool([&] { here = std::this_thread::get_id(); });
  EXPECT_EQ(here, std::this_thread::get_id());
}

// Saves of one file leave the loop's thread but not their order: the first save asked may take
// longest, and still the last one asked is what the file ends up holding.
TEST_F(DispatchTest, InOrderCommandsRunOffTheLoopOneAtATimeInArrivalOrder) {
  std::mutex mutex;
  std::vector<std::string> written; // the file's successive contents
  std::vector<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<int> overlapped{0};
  // content is the number of the save and sets how long it takes: save 0 sleeps 5 * 8 = 40 ms,
  // save 7 only 5 ms. Run in parallel they would finish in nearly the reverse order.
  registry.add("save_transcript", [&](const std::string&, const std::string& content) {
    // fetch_add returns the count before the addition, so anything but 0 means that another save
    // is still inside.
    if (running.fetch_add(1) != 0)
      ++overlapped;
    // Earlier saves take longer: run side by side, they would land last.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * (8 - std::stoi(content))));
    {
      // Held only for the two push_backs and not during the sleep; otherwise this lock alone would
      // line the saves up and hide an overlap.
      std::lock_guard lock(mutex);
      written.push_back(content);
      threads.push_back(std::this_thread::get_id());
    }
    running.fetch_sub(1);
  });
  // A second command in the same sequence. It does not sleep, so if order were kept only among
  // calls of one command, its entry would land too early.
  registry.add("save_summary", [&](const std::string&, const std::string& content) {
    std::lock_guard lock(mutex);
    written.push_back("summary " + content);
  });
  // Has to come before the first use of dispatcher(), which would build one with default sizes.
  // Sizes above one leave room for parallel runs, so the order checked below is not merely that of
  // a lone worker.
  dispatcher_ = std::make_unique<Dispatcher>(
      registry, loop, Injected{nullptr, &state, &auth_link, &oauth_request}, PoolSizes{4, 8});

  std::atomic<int> answered{0};
  // Dispatching from a task on the loop makes all eight calls arrive from the main thread, one
  // after another, which fixes the order they must keep.
  loop.post([&] {
    for (int i = 0; i < 8; ++i) {
      // The fifth call, number 4, is the summary, placed between slow saves on both sides.
      const auto command = i == 4 ? "save_summary" : "save_transcript";
      const std::string payload = R"({"path":"t.txt","content":")" + std::to_string(i) + R"("})";
      dispatcher().dispatch_command(command, Payload(parse(payload)), [&](Answer a) {
        // error() is evaluated only when the expectation fails, that is, when there is an error to
        // read.
        EXPECT_TRUE(a) << a.error();
        // The increment returns the new count, so exactly one callback sees 8 and ends the loop,
        // after all answers are in.
        if (++answered == 8)
          loop.post([&] { loop.quit(); });
      });
    }
  });
  loop.run();

  // The vectors were filled on other threads, so they are read under the same mutex.
  std::lock_guard lock(mutex);
  EXPECT_EQ(written, (std::vector<std::string>{"0", "1", "2", "3", "summary 4", "5", "6", "7"}));
  EXPECT_EQ(overlapped, 0);
  // Both commands write the list of contents, but only save_transcript records its thread, so
  // seven ids are checked here.
  for (const auto& id : threads)
    EXPECT_NE(id, std::this_thread::get_id());
}

// A quit waits for the saves already dispatched, and only for them; one stuck past the limit
// does not keep the program from ending.
TEST_F(DispatchTest, FinishingSavesWaitsForThemWithinItsLimit) {
  // One promise holds back both functions below; the shared future lets each of them wait for it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Set only after the wait, so it tells whether the save really ended or finish_saves merely gave
  // up.
  std::atomic<bool> saved{false};
  registry.add("save_summary", [&](const std::string&, const std::string&) {
    released.wait();
    saved = true;
  });
  registry.add("count_term_occurrences", [&](const std::string& wrong) {
    released.wait(); // not a save: never waited for
    return wrong;
  });
  std::atomic<int> answered{0};
  // This call is blocked from now until the release, so it is still pending in all the checks
  // before that.
  dispatcher().dispatch_command("count_term_occurrences", Payload(parse(R"({"wrong":"x"})")),
                                [&](Answer) { ++answered; });
  // True even with a limit of zero: the only pending call is not a save, so there is nothing to
  // wait for.
  EXPECT_TRUE(dispatcher().finish_saves(std::chrono::milliseconds(0)));
  dispatcher().dispatch_command("save_summary", Payload(parse(R"({"path":"s.txt","content":"c"})")),
                                [&](Answer) { ++answered; });
  // The save cannot end before the release, so the 50 ms pass and the result is false. Giving up
  // does not cancel the save, as the later check shows.
  EXPECT_FALSE(dispatcher().finish_saves(std::chrono::milliseconds(50)));
  EXPECT_FALSE(saved);
  // Lets both blocked functions go on.
  release.set_value();
  // Ten seconds is a limit for a slow machine; the save has nothing left to wait for.
  EXPECT_TRUE(dispatcher().finish_saves(std::chrono::seconds(10)));
  EXPECT_TRUE(saved);
  dispatcher_.reset(); // the other call's task, which uses this test's locals, ends first
  // Read after the reset, when no task is left that could still add to the count.
  EXPECT_EQ(answered, 2);
}

// Every call that was reported as handled is answered exactly once, also when the dispatcher
// goes away first: the queued ones with the task-failure text.
TEST_F(DispatchTest, DestroyingTheDispatcherAnswersEveryCallOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holds its own copy of the shared future, so each work function carries what it waits on.
  auto wait = [released] {
    released.wait();
    return std::optional<std::string>();
  };
  registry.add("generate_meeting_title", [wait](const std::string&) { return wait(); });
  registry.add("compress_finished_audio", [wait](const std::string&) { return wait(); });
  registry.add("cancel_mic_request", [] {});
  // With the smallest pools the first tasks block the workers, and the calls after them are still
  // queued when the dispatcher is destroyed.
  dispatcher_ = std::make_unique<Dispatcher>(
      registry, loop, Injected{nullptr, &state, &auth_link, &oauth_request}, PoolSizes{1, 1});

  std::mutex mutex;
  std::vector<Answer> answers;
  // Answers may come from pool threads and from the thread that destroys the dispatcher, hence the
  // lock.
  auto record = [&](Answer a) {
    std::lock_guard<std::mutex> lock(mutex);
    answers.push_back(std::move(a));
  };
  // Five rounds of two commands: ten calls that cannot finish before the release.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(dispatcher_->dispatch_command("generate_meeting_title",
                                              Payload(parse(R"({"summary":"s"})")), record));
    EXPECT_TRUE(dispatcher_->dispatch_command("compress_finished_audio",
                                              Payload(parse(R"({"audioPath":"a.wav"})")), record));
  }
  // A main-thread call posted from another thread, while the loop is not running.
  std::thread([&] {
    // Reported as handled although the loop is not running. The thread is joined at once, so the
    // call is surely posted before the dispatcher goes.
    EXPECT_TRUE(dispatcher_->dispatch_command("cancel_mic_request", Payload(json::Value::object()),
                                              record));
  }).join();

  // The release needs a thread of its own, because the reset below waits for the running work and
  // that work waits for the release. The 50 ms give the reset time to begin while calls are still
  // queued.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
  });
  // Ends the dispatcher with work running, calls queued and one call still posted to the loop.
  dispatcher_.reset();
  releaser.join();
  // The loop runs the posted task after the dispatcher is gone.
  loop.post([&] { loop.quit(); });
  loop.run();

  // The record lambda writes under this mutex, so the answers are read under it too.
  std::lock_guard<std::mutex> lock(mutex);
  // 5 * 2 pool calls and the one main-thread call make 11: fewer would mean a lost answer, more a
  // call answered twice.
  ASSERT_EQ(answers.size(), 11u);
  // The bound below is 1 for the posted call plus 8 of the ten pool calls, which leaves room for
  // two that had started and may end normally.
  int failed = 0;
  for (const auto& a : answers) {
    // Only the frame of the text is checked, "command ... failed: ...", as the reason after it is
    // not what matters here.
    if (!a) {
      ++failed;
      EXPECT_TRUE(a.error().starts_with("command ")) << a.error();
      EXPECT_NE(a.error().find(" failed: "), std::string::npos) << a.error();
    }
  }
  // At least the posted main-thread call and the queued ones behind the one running task.
  EXPECT_GE(failed, 1 + 8);
}

TEST_F(DispatchTest, FailuresOfWorkFunctionsEndOnlyTheirCall) {
  // Derived from std::exception, so its what() text becomes the end of the error.
  registry.add("cancel_mic_request", []() -> void { throw std::runtime_error("boom"); });
  // The return type has to be written out: a body that only throws would be deduced as void.
  registry.add("check_processing_online", []() -> bool { throw std::runtime_error("net"); });
  // An int has no what() text, so the answer falls back to "unknown exception".
  registry.add("recover_recording", [](const std::string&, AppState&) -> std::string { throw 42; });
  // This failure is returned, not thrown, and so gets no "command ... failed:" in front.
  registry.add("load_sync_cursor", []() -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("データの保存に失敗しました。\n(詳細: \"x\")"));
  });
  registry.add("meeting_detection_supported", [] { return true; });

  // All of these calls go through one dispatcher, so each of them also shows that the failure
  // before it did no lasting damage.
  EXPECT_EQ(call("cancel_mic_request").error(), "command cancel_mic_request failed: boom");
  EXPECT_EQ(call("check_processing_online").error(), "command check_processing_online failed: net");
  EXPECT_EQ(call("recover_recording", R"({"audioPath":"x"})").error(),
            "command recover_recording failed: unknown exception");
  // A work function's own text reaches the caller byte for byte.
  EXPECT_EQ(call("load_sync_cursor").error(), "データの保存に失敗しました。\n(詳細: \"x\")");
  // And the next call starts afresh.
  EXPECT_EQ(call("meeting_detection_supported").value(), "true");
}

TEST_F(DispatchTest, InjectedStateAndItsAbsence) {
  register_shell_commands(registry);
  // The largest u64, 2^64 - 1. It has to pass the JSON reader as an integer, since a double would
  // round it to 2^64.
  EXPECT_EQ(call("set_processing_count", R"({"count":18446744073709551615})").value(), "null");
  EXPECT_EQ(state.processing_count.load(), 18446744073709551615ull);
  EXPECT_EQ(call("set_processing_count", R"({"count":-3})").error(),
            "invalid args `count` for command `set_processing_count`: "
            "invalid value: integer `-3`, expected u64");
  // The refused -3 left the earlier value in place: state is not touched when an argument fails.
  EXPECT_EQ(state.processing_count.load(), 18446744073709551615ull);

  // Uses the same registry and loop but injects nothing, so the work function is found and its
  // argument is valid; only the state is absent.
  Dispatcher bare(registry, loop, Injected{});
  const Answer a =
      call_command(bare, loop, "set_processing_count", Payload(parse(R"({"count":1})")));
  // The absence ends as an error answer to this one call, not as a crash or an exception in the
  // caller.
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "command set_processing_count needs AppState, which is not available here");
}

TEST_F(DispatchTest, FixedAnswersOfTheShell) {
  register_shell_commands(registry);
  // Compared as text, so the order of the keys and the lack of spaces are part of what is
  // expected.
  EXPECT_EQ(call("dictation_status").value(),
            R"({"supported":false,"active":false,"accessibility":"unknown",)"
            R"("listeningForKey":false,"globeKeyBusy":false})");
  EXPECT_EQ(call("cloudkit_listener_status").value(), "false");
  EXPECT_EQ(call("meeting_detection_supported").value(), "true");
  EXPECT_EQ(call("cancel_mic_request").value(), "null");
}

TEST(CommandRegistryTest, RefusesBindingsThatDoNotFitTheTable) {
  CommandRegistry r;
  // A binding is checked when it is added, so a mismatch shows at startup and not at the first
  // call.
  EXPECT_THROW(r.add("no_such_command_here", [] {}), std::logic_error);
  EXPECT_THROW(r.add("cleanup_old_audio", [](const std::string&) {}), std::logic_error);
  // Even a wider integer is refused: the table says u32, and the parameter type has to match it
  // exactly.
  EXPECT_THROW(r.add("cleanup_old_audio", [](std::uint64_t) {}), std::logic_error);
  EXPECT_THROW(r.add("cleanup_old_audio", [] {}), std::logic_error);
  // The table row also asks for AppState, so a function that takes only the count does not fit.
  EXPECT_THROW(r.add("set_processing_count", [](std::uint64_t) {}), std::logic_error);
  // Both parameters are there but in the wrong order: the arguments come first and injected state
  // after them.
  EXPECT_THROW(r.add("set_processing_count", [](AppState&, std::uint64_t) {}), std::logic_error);
  // Succeeds, which also shows that the refused attempts above left nothing bound to the name.
  r.add("cleanup_old_audio", [](std::uint32_t) {});
  // A name holds one function; the same signature again is refused, not swapped in.
  EXPECT_THROW(r.add("cleanup_old_audio", [](std::uint32_t) {}), std::logic_error);
  r.remove("cleanup_old_audio");
  EXPECT_EQ(r.find("cleanup_old_audio"), nullptr);
  r.remove("cleanup_old_audio"); // nothing bound: nothing happens
  // After removal the name is free again, which is the way to replace a function.
  r.add("cleanup_old_audio", [](std::uint32_t) {});
  EXPECT_NE(r.find("cleanup_old_audio"), nullptr);
}

TEST(CommandTableTest, HoldsEveryCommandOnceWithNamesOfTheKnownLengths) {
  const auto table = command_table();
  // Adding or removing a command means changing this number as well.
  ASSERT_EQ(table.size(), 129u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(std::string(table[i].name));
    if (i > 0) {
      // Strictly less, so one comparison proves both the sorting and that no name occurs twice.
      EXPECT_LT(table[i - 1].name, table[i].name);
    }
    // Each real name has to pass the length check; one of a new length fails here until the check
    // knows it.
    EXPECT_TRUE(is_possible_command_name_length(table[i].name.size()));
    // Compares addresses: the lookup must return the table's own row, not an equal copy.
    EXPECT_EQ(find_command_spec(table[i].name), &table[i]);
    for (const ArgSpec& arg : table[i].arguments()) {
      EXPECT_FALSE(arg.key.empty());
      // A record name is present exactly for the two record kinds. For a Record argument both
      // sides are false, for a plain string both are true.
      EXPECT_EQ(arg.record.empty(), arg.kind != ArgKind::Record && arg.kind != ArgKind::RecordList);
    }
  }
  EXPECT_EQ(find_command_spec("File_exists"), nullptr);
}

TEST(CommandTableTest, CommandsThatReadLargeDataLeaveTheMainThread) {
  // Each reads every meeting, transcript or audio file (thousands for a heavy user), or one
  // transcript of megabytes.
  for (const char* name :
       {"get_audio_storage_info", "list_named_participants", "load_meeting_rows", "load_meetings",
        "read_all_transcripts", "read_line_times", "read_speaker_samples", "read_transcript",
        "read_transcript_part", "search_transcripts"}) {
    SCOPED_TRACE(name);
    const CommandSpec* row = find_command_spec(name);
    // Stops before the pointer is used if the name has no row.
    ASSERT_NE(row, nullptr);
    // Any other run kind, including the one that keeps order, fails here: these commands only read
    // and need not wait for each other.
    EXPECT_EQ(row->run, RunKind::AsyncBlocking);
  }
  // The writers of a meeting's files (a transcript of megabytes, flushed to disk) and their
  // deletion keep the order in which the page asked for them.
  for (const char* name : {"delete_meeting_files", "rename_speaker_in_transcript", "save_summary",
                           "save_transcript"}) {
    SCOPED_TRACE(name);
    const CommandSpec* row = find_command_spec(name);
    ASSERT_NE(row, nullptr);
    // All four share the one ordered kind, so a deletion asked for after a save also runs after
    // it.
    EXPECT_EQ(row->run, RunKind::BlockingInOrder);
  }
}

TEST(CommandTableTest, EveryBuiltWorkFunctionIsRegistered) {
  CommandRegistry r;
  // Each binding that does not fit its row, and each name bound twice, throws, so this line checks
  // the signatures of all the functions registered.
  ASSERT_NO_THROW(register_all_commands(r));
  const auto names = r.names();
  // The list has to be extended by hand: a command registered but not named here goes unnoticed by
  // this loop.
  for (const char* expected : {"get_data_dir",
                               "get_output_dir",
                               "load_meetings",
                               "load_meeting_rows",
                               "save_meetings",
                               "save_meeting_changes",
                               "load_folders",
                               "save_folders",
                               "load_sync_cursor",
                               "save_sync_cursor",
                               "load_pending_deletes",
                               "save_pending_deletes",
                               "load_settings",
                               "save_settings",
                               "get_meeting_detection",
                               "set_meeting_detection",
                               "get_finish_notification",
                               "set_finish_notification",
                               "get_auto_title",
                               "set_auto_title",
                               "get_stereo_recording",
                               "set_stereo_recording",
                               "dictation_set_sound",
                               "set_processing_count",
                               "cancel_mic_request",
                               "cloudkit_listener_status",
                               "cloudkit_log_react",
                               "dictation_set_token",
                               "dictation_status",
                               "meeting_detection_supported",
                               "recording_spool_exists",
                               "recover_recording",
                               "load_dictionary",
                               "save_dictionary",
                               "update_dictionary",
                               "update_dictionary_term",
                               "save_dictionary_with_deletions",
                               "load_dictionary_deletions",
                               "clear_dictionary_deletions",
                               "record_dictionary_deletions",
                               "dictionary_file_exists",
                               "check_dictionary_term",
                               "count_term_occurrences",
                               "dictionary_impact",
                               "suggest_dictionary_kanji",
                               "list_speaker_profiles",
                               "delete_speaker_profile",
                               "rename_speaker_profile",
                               "find_similar_speaker_profiles",
                               "save_speaker_profiles",
                               "forget_speaker_voice",
                               "enroll_voiceprint",
                               "map_speaker_labels",
                               "rename_speaker_in_transcript",
                               "process_meeting",

                               "preview_clip",
                               "compress_finished_audio",
                               "read_audio_file",
                               "get_audio_storage_info",
                               "cleanup_old_audio",
                               "delete_meeting_files",
                               "show_main_window",
                               "open_mini_recording",
                               "close_mini_recording",
                               "dev_meeting_prompt",
                               "get_launch_at_login",
                               "set_launch_at_login",
                               "notify_meeting_finished",
                               "relaunch_app",
                               "take_pending_auth_link",
                               "take_pending_oauth_request",
                               "check_processing_online",
                               "recording_spool_exists",
                               "recover_recording",
                               "start_recording",
                               "stop_recording",
                               "recorder_health",
                               "recording_system_audio_failed",
                               "notify_recording_state",
                               "get_recording_state",
                               "windows_recording_spike",
                               "transcribe_only",
                               "send_notification",
                               "summarize_transcript",
                               "generate_meeting_title",
                               "identify_speakers",
                               "refine_transcript",
                               "capture_screen",
                               "get_memory_status",
                               "get_meeting_prompt",
                               "micwatch_suppress",
                               "take_mic_restart_notice",
                               "clear_mic_restart_notice",
                               "can_self_restart_for_mic",
                               "mark_self_restart_for_mic",
                               "reset_microphone_permission",
                               "was_mic_restart_launch",
                               "dictation_set_hotkey",
                               "dictation_set_enabled",
                               "dictation_get_settings",
                               "dictation_set_active",
                               "dictation_accessibility_granted",
                               "dictation_request_accessibility",
                               "dictation_open_accessibility_settings",
                               "dictation_open_keyboard_settings",
                               "set_icloud_sync_enabled",
                               "cloudkit_list_pending",
                               "cloudkit_upload_meeting",
                               "cloudkit_update_recording",
                               "cloudkit_writeback_for_meeting",
                               "cloudkit_fetch_audio",
                               "open_screen_capture_settings",
                               "open_mic_settings",
                               "request_mic_permission",
                               "mic_permission_status",
                               "setup_claude_mcp",
                               "get_mcp_manual_config"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  // The reverse check: whatever is registered must also have a row in the table.
  for (std::string_view n : names)
    EXPECT_NE(find_command_spec(n), nullptr) << n;
}

TEST(PoisonableTest, AHolderThatFailsMarksTheValueForEveryLaterHolder) {
  Poisonable<std::optional<std::string>> slot(std::string("link"));
  // The guard is a temporary that is gone at the end of the statement, so the lock is free for the
  // next holder.
  EXPECT_FALSE(slot.lock().poisoned());
  try {
    // Lives inside the try block, so the exception destroys it on the way out, and that is the
    // moment the value gets marked.
    auto guard = slot.lock();
    *guard = "half-written";
    throw std::runtime_error("failed while holding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(slot.is_poisoned());
  {
    auto guard = slot.lock();
    // A marked value can still be locked and read; it is up to the holder to ask and decide.
    EXPECT_TRUE(guard.poisoned());
    EXPECT_EQ(**guard, "half-written"); // the value stays as the failed holder left it
  }
  {
    // Stays held until the other thread has been joined, so the attempt there is certain to find
    // the lock taken.
    auto held = slot.lock();
    std::thread other([&] { EXPECT_FALSE(slot.try_lock().has_value()); });
    other.join();
  }
  // The guard of the block above has been released, so this attempt succeeds; the mark does not
  // make try_lock fail.
  auto again = slot.try_lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->poisoned()); // never cleared
}

TEST(PoisonableTest, AnExceptionCaughtInsideTheHolderDoesNotMark) {
  Poisonable<int> value(1);
  {
    // Outlives the inner try block. The exception is thrown and caught while it is held, and it is
    // later destroyed on the normal path.
    auto guard = value.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
    *guard = 2;
  }
  EXPECT_FALSE(value.is_poisoned());
  // A holder taken while another exception is already in flight is marked only by a new one.
  try {
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
    // Takes and releases the lock in its destructor, which here runs while an exception is passing
    // through.
    struct Unwinder {
      Poisonable<int>& v;
      ~Unwinder() { auto g = v.lock(); }
    };
    try {
      // Throwing "inner" destroys u, whose guard both starts and ends with that exception in
      // flight. A guard that only asked whether some exception is in flight would mark the value;
      // what counts is one that began during the hold.
      Unwinder u{value};
      throw std::logic_error("inner");
    } catch (const std::logic_error&) {
    }
  }
  EXPECT_FALSE(value.is_poisoned());
}

} // namespace
} // namespace tesmera::shell
