// The desktop application with a test page and two test commands, for the real-window tests:
// the page reports each result through identify_speakers (printed as one line "result JSON"),
// and its report "want_probe" makes the host send the event "probe" to every window. The report
// "done" ends the program. TESMERA_TEST_QUERY is appended to the page's address.
#include <cstdio>
#include <cstdlib>

#include "config/embedded_assets.hpp"
#include "shell/application.hpp"
#include "shell/register_commands.hpp"
#include "json/json.hpp"

namespace tesmera::config {
std::span<const EmbeddedAsset> test_page_assets();
}

int main(int argc, char** argv) {
  using namespace tesmera;
  shell::RunOptions options;
  options.register_commands = [](shell::CommandRegistry& r) {
    shell::register_all_commands(r);
    // The page's reports travel on two rows of the table, whatever the program binds to them.
    r.remove("count_term_occurrences");
    r.remove("identify_speakers");
    r.add("count_term_occurrences", [](const std::string& wrong) { return wrong; });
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
