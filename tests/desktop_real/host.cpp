// The desktop application with a test page and two test commands, for the real-window tests:
// the page reports each result through identify_speakers (printed as one line "result JSON"),
// read_all_transcripts answers a fixed list of ~34 MB as JSON,
// and its report "want_probe" makes the host send the event "probe" to every window. The report
// "done" ends the program. TESMERA_TEST_QUERY is appended to the page's address.
//
// With TESMERA_TEST_COMMANDS set, the host also takes orders from that file: the test renames a
// finished file to that name, the host takes it away (so a restarted host never repeats it) and
// runs each line ("open_mini", "close_mini", "prompt SERVICE ATTEMPT", "notify KIND ITEMS
// TITLE", "relaunch", "exit"), printing "result {"name": order, "value": answer}". At start it
// prints the result "started" {"pid", "args"}.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/embedded_assets.hpp"
#include "shell/application.hpp"
#include "shell/finish_notification.hpp"
#include "shell/register_commands.hpp"
#include "shell/relaunch.hpp"
#include "shell/side_windows.hpp"
#include "json/json.hpp"

namespace tesmera::config {
std::span<const EmbeddedAsset> test_page_assets();
}

namespace {

using namespace tesmera;

void print_result(const std::string& name, const json::Value& value) {
  json::Value line = json::Value::object();
  line["name"] = name;
  line["value"] = value;
  std::printf("result %s\n", json::write(line, json::Style::Compact).c_str());
  std::fflush(stdout);
}

json::Value answer_value(const std::expected<void, std::string>& done) {
  return done ? json::Value(nullptr) : json::Value(done.error());
}

void run_order(shell::AppHandle& app, const std::string& line) {
  std::istringstream in(line);
  std::string order;
  in >> order;
  if (order == "open_mini") {
    print_result(order, answer_value(shell::open_mini_recording(app)));
  } else if (order == "close_mini") {
    shell::close_mini_recording(app);
    print_result(order, nullptr);
  } else if (order == "prompt") {
    std::string service;
    std::uint32_t attempt = 1;
    in >> service >> attempt;
    shell::present_meeting_prompt(app, service, attempt);
    print_result(order, nullptr);
  } else if (order == "notify") {
    std::string kind, title;
    std::uint32_t items = 0;
    in >> kind >> items;
    std::getline(in >> std::ws, title);
    print_result(order, answer_value(shell::notify_meeting_finished(title, kind, items, app)));
  } else if (order == "relaunch") {
    print_result(order, nullptr);
    shell::relaunch_app(app);
  } else if (order == "exit") {
    print_result(order, nullptr);
    app.exit(0);
  }
}

void take_orders(std::filesystem::path file) {
  shell::AppHandle* app = nullptr;
  while ((app = shell::remembered_app_handle()) == nullptr)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::filesystem::path taken = file.string() + ".taken." + std::to_string(::getpid());
  for (;;) {
    std::error_code ec;
    std::filesystem::rename(file, taken, ec);
    if (!ec) {
      std::ifstream in(taken);
      for (std::string line; std::getline(in, line);)
        run_order(*app, line);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

} // namespace

int main(int argc, char** argv) {
  if (const char* orders = std::getenv("TESMERA_TEST_COMMANDS")) {
    json::Value started = json::Value::object();
    started["pid"] = static_cast<std::int64_t>(::getpid());
    started["args"] = argc - 1;
    print_result("started", started);
    std::thread(take_orders, std::filesystem::path(orders)).detach();
  }
  shell::RunOptions options;
  options.register_commands = [](shell::CommandRegistry& r) {
    shell::register_all_commands(r);
    // The page's reports travel on two rows of the table, whatever the program binds to them.
    r.remove("count_term_occurrences");
    r.remove("identify_speakers");
    r.remove("read_all_transcripts");
    r.add("count_term_occurrences", [](const std::string& wrong) { return wrong; });
    // A heavy user's answer, ~34 MB of JSON: the page builds the same list and compares.
    r.add("read_all_transcripts", [] {
      const std::string unit = "議事録の行です🎤𠮷 \"引用\" \\ \n\u2028";
      std::string repeated;
      for (int k = 0; k < 230; ++k)
        repeated += unit;
      std::vector<std::string> texts;
      for (int i = 0; i < 3000; ++i)
        texts.push_back(std::to_string(i) + ":" + repeated);
      return texts;
    });
    r.add("identify_speakers", [](const std::string& report) {
      std::printf("result %s\n", report.c_str());
      std::fflush(stdout);
      auto parsed = json::parse(report);
      std::string name;
      if (parsed && parsed->is_object() && (*parsed)["name"].is_string())
        name = (*parsed)["name"].get<std::string>();
      shell::AppHandle* app = shell::remembered_app_handle();
      if (app != nullptr && name == "want_probe")
        app->emit("probe", json::Value("</script>\"\\ \u2028 あ"));
      if (app != nullptr && name == "done")
        app->exit(0);
      return json::Value::object();
    });
  };
  options.build_context = []() -> std::expected<config::AppContext, std::string> {
    auto context = config::build_app_context(config::test_page_assets());
    if (!context)
      return context;
    if (const char* q = std::getenv("TESMERA_TEST_QUERY"))
      context->main_window.page += std::string("?") + q;
    return context;
  };
  return shell::run_application(std::vector<std::string>(argv, argv + argc), std::move(options));
}
