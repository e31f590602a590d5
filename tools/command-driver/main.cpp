// tesmera-cmd NAME ['JSON-ARGS'] | tesmera-cmd --list
//
// Runs one command through the same table, dispatcher, threads and texts as the desktop
// application, against the data folder of TESMERA_DATA_DIR. Prints the compact JSON answer
// and exits 0, or prints the error text and exits 1. Usage errors exit 2.
#include <cstdio>
#include <string>
#include <string_view>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "platform/clock.hpp"
#include "platform/fake/web_shell_fake.hpp"
#include "shell/app_handle.hpp"
#include "shell/dispatcher.hpp"
#include "shell/main_thread.hpp"
#include "shell/managed_state.hpp"
#include "shell/register_commands.hpp"
#include "json/json.hpp"

namespace {

using namespace tesmera;

constexpr int kUsageExit = 2;

void print_line(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

int usage() {
  print_line(stderr, "usage: tesmera-cmd NAME ['JSON-ARGS']\n"
                     "       tesmera-cmd --list\n"
                     "Runs one command against the data folder of TESMERA_DATA_DIR.");
  return kUsageExit;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3)
    return usage();
  const std::string_view name = argv[1];

  // Log lines go to standard error, so that standard output holds only the answer.
  spdlog::set_default_logger(spdlog::stderr_logger_mt("tesmera-cmd"));

  shell::CommandRegistry registry;
  shell::register_all_commands(registry);

  if (name == "--list") {
    if (argc != 2)
      return usage();
    for (std::string_view n : registry.names())
      print_line(stdout, n);
    return 0;
  }
  if (name == "--help" || name == "-h")
    return usage();

  // Like a page call without arguments, no JSON-ARGS is an empty object.
  json::Value payload = json::Value::object();
  if (argc == 3) {
    auto parsed = json::parse(argv[2]);
    if (!parsed) {
      print_line(stderr, "tesmera-cmd: JSON-ARGS is not JSON: " + parsed.error());
      return kUsageExit;
    }
    payload = std::move(*parsed);
  }

  // A windowless application handle: the windows are those of the fake shell (a "main"
  // window exists), and every event a command sends is written to standard error as
  // "event NAME [to LABEL] PAYLOAD".
  shell::AppState app_state;
  shell::PendingAuthLink auth_link;
  shell::PendingOAuthRequest oauth_request;
  platform::FakeWebShell windows(platform::system_clock());
  windows.set_event_sink([](const platform::RecordedEvent& e) {
    std::string line = "event " + e.event;
    if (!e.target.empty())
      line += " to " + e.target;
    print_line(stderr, line + " " + e.payload_json);
  });
  platform::WindowOptions main_window;
  main_window.label = std::string(shell::kMainWindowLabel);
  main_window.title = "Tesmera";
  windows.create_window(main_window);
  shell::AppHandle app(windows, app_state, auth_link, oauth_request);
  shell::remember_app_handle(app);
  shell::TaskLoop main_loop; // this thread is the main thread of the command layer
  shell::Dispatcher dispatcher(registry, main_loop,
                               shell::Injected{&app, &app_state, &auth_link, &oauth_request});

  const shell::Answer answer =
      shell::call_command(dispatcher, main_loop, name, shell::Payload(std::move(payload)));
  if (answer) {
    print_line(stdout, *answer);
    return 0;
  }
  print_line(stdout, answer.error());
  return 1;
}
