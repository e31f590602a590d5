#include "shell/application.hpp"

#include "shell/deep_links.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "config/app_logo.hpp"
#include "platform/heap.hpp"
#include "platform/process.hpp"
#include "shell/bridge.hpp"
#include "shell/copy_identity.hpp"
#include "shell/launch_at_login.hpp"
#include "shell/media_server.hpp"
#include "shell/page_server.hpp"
#include "shell/register_commands.hpp"
#include "storage/data_dir.hpp"

namespace tesmera::shell {
namespace {

// Freed memory the allocator may keep for reuse before it is given back, and how often that
// is looked at.
constexpr std::size_t kHeapSlackBytes = std::size_t{16} << 20;
constexpr std::chrono::milliseconds kHeapTrimPeriod{500};

void print_error_line(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

struct ContextJob {
  const std::function<std::expected<config::AppContext, std::string>()>* build;
  std::optional<std::expected<config::AppContext, std::string>> result;
};

void* run_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    job->result = (*job->build)();
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  } catch (...) {
    job->result = std::unexpected(std::string("unknown exception"));
  }
  return nullptr;
}

// What lives from the moment the desktop is ready until the loop ends.
struct Running {
  Running(platform::WebShell& shell, AppState& state, PendingAuthLink& auth,
          PendingOAuthRequest& oauth, const CommandRegistry& registry, PoolSizes pools,
          AnswerShelf& answers)
      : app(shell, state, auth, oauth), main_thread(shell),
        dispatcher(registry, main_thread, Injected{&app, &state, &auth, &oauth}, pools),
        bridge(app, dispatcher, BridgeDialogs{messages.get(), files.get()}, &answers) {}
  // The page's dialogs; made before the bridge that opens them.
  std::unique_ptr<platform::MessageDialogs> messages = platform::make_gtk_message_dialogs();
  std::unique_ptr<platform::FileChoosers> files = platform::make_gtk_file_choosers();
  AppHandle app;
  std::unique_ptr<platform::Notifier> notifier;
  std::unique_ptr<platform::LaunchAtLogin> launch_at_login;
  WebShellMainThread main_thread;
  Dispatcher dispatcher;
  Bridge bridge;
};

} // namespace

std::expected<config::AppContext, ContextFailure> build_context_on_thread(
    const std::function<std::expected<config::AppContext, std::string>()>& build) {
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0)
    return std::unexpected(ContextFailure{true, "thread attributes"});
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &run_context_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return std::unexpected(ContextFailure{true, std::strerror(rc)});
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result)
    return std::unexpected(
        ContextFailure{false, job.result ? job.result->error() : std::string("no result")});
  return std::move(**job.result);
}

std::vector<std::string> launch_urls(const std::vector<std::string>& args) {
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (auto url = parse_url(args[i]); url && url->scheme == "tesmera")
      urls.push_back(args[i]);
  return urls;
}

int run_application(const std::vector<std::string>& args, RunOptions options) {
  // Before any thread starts. A window open for days reads and frees the meeting list, whole
  // transcripts and search batches on many threads: what they free goes back to the system.
  platform::tune_heap_for_long_run();
  const platform::HeapTrimmer trimmer(kHeapSlackBytes, kHeapTrimPeriod);

  // The program's path is read once: after an update, /proc/self/exe names a deleted file.
  (void)platform::program_path();

  if (options.jobs.restore_prompt_suppression)
    options.jobs.restore_prompt_suppression();
  if (options.jobs.read_meetings_ahead)
    options.jobs.read_meetings_ahead();

  // Managed state, for the life of the process.
  PendingOAuthRequest oauth_request;
  PendingAuthLink auth_link;
  AppState app_state;

  CommandRegistry registry;
  if (options.register_commands)
    options.register_commands(registry);
  else
    register_all_commands(registry);

  auto context = build_context_on_thread(options.build_context);
  if (!context) {
    if (context.error().thread_failed) {
      print_error_line("tesmera: fatal: the application context thread could not be created: " +
                       context.error().text);
      return kFatalExit;
    }
    print_error_line("tesmera: the application context failed during creation: " +
                     context.error().text);
    return kContextFailedExit;
  }
  config::AppContext& ctx = *context;

  // Large answers on their way from the bridge to the page scheme; outlives both.
  AnswerShelf answers;
  std::unique_ptr<Running> running;
  std::unique_ptr<PageServer> pages;

  platform::DesktopOptions desktop;
  desktop.app_id =
      copy_application_id(ctx.identifier, storage::is_installed_build(), storage::data_dir());
  desktop.app_name = ctx.product_name;
  // The logo drawn at the sizes docks, task switchers and title bars use.
  for (const std::uint32_t size : {16u, 32u, 48u, 64u, 128u}) {
    config::RgbaImage logo = config::draw_app_logo(size);
    desktop.window_icons.push_back(platform::IconImage{
        static_cast<int>(logo.width), static_cast<int>(logo.height), std::move(logo.pixels)});
  }
  desktop.developer_tools = !storage::is_installed_build();
  desktop.hardware_acceleration = false;

  platform::DesktopCallbacks callbacks;
  callbacks.on_ready =
      [&](platform::WebShell& shell,
          const std::vector<std::string>& launch_args) -> std::expected<void, std::string> {
    running = std::make_unique<Running>(shell, app_state, auth_link, oauth_request, registry,
                                        options.pools, answers);
    AppHandle& app = running->app;
    running->notifier = options.make_notifier ? options.make_notifier()
                                              : platform::make_libnotify_notifier("Tesmera");
    running->launch_at_login = options.make_launch_at_login
                                   ? options.make_launch_at_login()
                                   : std::make_unique<XdgAutostart>(platform::program_path());
    app.set_notifier(running->notifier.get());
    app.set_launch_at_login(running->launch_at_login.get());
    shell.set_close_request_handler(
        [&app](std::string_view label) { return on_close_requested(app, label); });
    platform::WindowOptions main;
    main.label = ctx.main_window.label;
    main.title = ctx.main_window.title;
    main.page = ctx.main_window.page;
    main.width = ctx.main_window.width;
    main.height = ctx.main_window.height;
    main.min_width = ctx.main_window.min_width;
    main.min_height = ctx.main_window.min_height;
    if (!shell.create_window(main))
      return std::unexpected(std::string("the main window could not be created"));
    return setup_application(app, options.jobs, launch_urls(launch_args));
  };
  callbacks.on_second_instance = [&](const std::vector<std::string>& args, const std::string& cwd) {
    if (running)
      on_second_instance(running->app, args, cwd);
  };
  pages = std::make_unique<PageServer>(ctx, &answers);
  // Recordings play from a loopback server: the web view's media player does not load the
  // page scheme. Without it, pictures still load through the scheme.
  auto media = std::make_unique<MediaServer>(*pages);
  std::string local_file_base;
  if (media->start()) {
    ctx.content_security_policy = config::content_security_policy(media->origin());
    local_file_base = media->base_url();
  }
  callbacks.bridge_script = [&local_file_base](std::string_view label) {
    return bridge_script(label, local_file_base);
  };
  callbacks.on_bridge_message = [&](std::string_view label, std::string message,
                                    std::function<void(std::string)> reply) {
    if (!running)
      return reply(bridge_error("the application is not ready"));
    running->bridge.handle(label, std::move(message), std::move(reply));
  };
  callbacks.on_scheme_request = [&](const platform::SchemeRequest& request) {
    return pages->serve(request);
  };
  callbacks.on_exit = [&] {
    // Before the process ends or starts again: a save still on its way would be lost, or read
    // half-done by the restarted program.
    if (running) {
      running->bridge.finish_received();
      if (!running->dispatcher.finish_saves())
        print_error_line("tesmera: a save still under way at exit was left unfinished");
    }
    on_exit_event();
  };

  auto code = options.run_desktop(desktop, callbacks, args);
  if (options.join_pools_at_exit)
    running.reset();
  else
    (void)running.release(); // pool threads may still be working; the process is ending
  if (!code) {
    print_error_line("tesmera: fatal: error while building the application: " + code.error());
    return kFatalExit;
  }
  return *code;
}

} // namespace tesmera::shell
