// The desktop on GTK 3 + WebKitGTK 4.1: a GtkApplication (single instance over the session
// bus), one GtkWindow with one WebKitWebView per label, the page scheme served from the
// application's callbacks, and the bridge's script-message handler with reply.
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/desktop_app.hpp"
#include "platform/linux/context_menu_linux.hpp"
#include "platform/linux/scheme_response_linux.hpp"
#include "platform/linux/window_identity_linux.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace tesmera::platform {
namespace {

// ---- the shell ----------------------------------------------------------------------------

class GtkWebShell;

// One window and what its signal handlers need. windows_ owns it through a unique_ptr, so its
// address stays the same from create_window() to on_destroy(), and the handlers can take that
// address as their user data.
struct Win {
  GtkWebShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The file drag under way: the web view asks for its data while the pointer moves, so the
  // URIs usually arrive before the drop; a drop that comes first waits for them.
  GdkDragContext* drag = nullptr;
  std::vector<std::string> drag_uris;
  bool drop_waiting = false;
};

// Widgets and windows_ are touched on the thread that built the shell. Calls from other threads
// are carried over: actions on a window are posted and return at once, while create_window() and
// the queries block until the main loop has run them. mutex_ covers the state that other threads
// reach directly; it isn't held while a handler or task runs, so those may call back into the
// shell.
class GtkWebShell final : public WebShell {
public:
  GtkWebShell(GtkApplication* app, const DesktopOptions& options, DesktopCallbacks& callbacks)
      : app_(app), options_(options), callbacks_(callbacks),
        ui_thread_(std::this_thread::get_id()) {
    context_ = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context_, options_.scheme.c_str(), &on_scheme_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, options_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options_.scheme.c_str());
  }

  std::expected<void, std::string> create_window(const WindowOptions& o) override {
    // The lambda runs this same function again on the UI thread. It can hold `o` by reference
    // because the caller is blocked until it has returned.
    if (!is_ui_thread())
      return call_sync<std::expected<void, std::string>>([&] { return create_window(o); });
    if (o.label.empty())
      return std::unexpected(std::string("a window needs a label"));
    if (windows_.count(o.label) != 0)
      return std::unexpected("a window labelled \"" + o.label + "\" already exists");
    auto win = std::make_unique<Win>();
    win->shell = this;
    win->label = o.label;
    win->window = gtk_application_window_new(app_);
    GtkWindow* w = GTK_WINDOW(win->window);
    gtk_window_set_title(w, o.title.c_str());
    gtk_window_set_default_size(w, o.width, o.height);
    if (o.min_width > 0 || o.min_height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = o.min_width;
      geometry.min_height = o.min_height;
      gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (o.resizable) {
      gtk_window_set_resizable(w, TRUE);
    } else {
      // A fixed size: GTK's own non-resizable mode would take the web view's natural size
      // (200 × 200) instead of the one asked for.
      GdkGeometry fixed{};
      // Equal minimum and maximum pin the size. This call replaces hints set earlier, so min_width
      // and min_height have no effect on a fixed window.
      fixed.min_width = fixed.max_width = o.width;
      fixed.min_height = fixed.max_height = o.height;
      gtk_window_set_geometry_hints(
          w, nullptr, &fixed, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_set_decorated(w, o.decorated);
    gtk_window_set_keep_above(w, o.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, o.skip_taskbar);
    gtk_window_set_skip_pager_hint(w, o.skip_taskbar);
    gtk_window_set_focus_on_map(w, o.focus);
    gtk_window_set_accept_focus(w, o.focus);
    if (o.all_workspaces)
      gtk_window_stick(w);
    if (o.transparent) {
      // Transparency takes three parts: a visual with an alpha channel, chosen before the window
      // is realized; no theme background painted by GTK; and a clear background in the web view,
      // set further down. If the screen has no such visual, the window keeps its default one.
      GdkScreen* screen = gtk_widget_get_screen(win->window);
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
        gtk_widget_set_visual(win->window, visual);
      gtk_widget_set_app_paintable(win->window, TRUE);
    }
    if (o.position)
      gtk_window_move(w, o.position->x, o.position->y);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The script is injected before the page's own scripts run, so they can use the bridge from
    // their first line, and into the top frame alone, so embedded frames don't get it. With no
    // callback it is empty.
    const std::string script = callbacks_.bridge_script ? callbacks_.bridge_script(o.label) : "";
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tesmera",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tesmera",
                     G_CALLBACK(&on_bridge_message), win.get());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options_.developer_tools);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(
        settings, options_.hardware_acceleration ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The variable's presence counts, not its value: even an empty one turns the console output
    // on.
    if (g_getenv("TESMERA_WEB_CONSOLE") != nullptr)
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    // Later windows are related views of "main": they share its web process, which a window
    // of its own would otherwise cost (tens of megabytes each).
    const Win* main = find("main");
    if (main != nullptr && o.label != "main")
      win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main->view,
                                               "user-content-manager", content, "settings",
                                               settings, nullptr));
    else
      win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                               "user-content-manager", content, "settings",
                                               settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    if (o.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(win->view, &clear);
    }
    g_signal_connect(win->view, "decide-policy", G_CALLBACK(&on_decide_policy), win.get());
    g_signal_connect(win->view, "create", G_CALLBACK(&on_create), win.get());
    g_signal_connect(win->view, "context-menu", G_CALLBACK(&on_context_menu), nullptr);
    g_signal_connect(win->view, "drag-data-received", G_CALLBACK(&on_drag_data_received),
                     win.get());
    g_signal_connect(win->view, "drag-drop", G_CALLBACK(&on_drag_drop), win.get());
    g_signal_connect(win->window, "delete-event", G_CALLBACK(&on_delete_event), win.get());
    g_signal_connect(win->window, "destroy", G_CALLBACK(&on_destroy), win.get());
    gtk_container_add(GTK_CONTAINER(win->window), GTK_WIDGET(win->view));

    const std::string uri = options_.scheme + "://localhost/" + o.page;
    webkit_web_view_load_uri(win->view, uri.c_str());
    // The view is shown even if the window stays hidden, so that show() later has to show just the
    // window.
    gtk_widget_show(GTK_WIDGET(win->view));
    if (o.visible)
      gtk_widget_show(win->window);
    // From here find() sees the window and the map owns it. Moving the unique_ptr leaves the Win
    // where it is, so the pointers given to the signals stay valid.
    windows_.emplace(o.label, std::move(win));
    return {};
  }

  std::vector<std::string> window_labels() const override {
    if (!is_ui_thread())
      return call_sync<std::vector<std::string>>([&] { return window_labels(); });
    std::vector<std::string> labels;
    for (const auto& [label, w] : windows_)
      labels.push_back(label);
    return labels;
  }
  bool has_window(std::string_view label) const override {
    if (!is_ui_thread())
      return call_sync<bool>([&] { return has_window(label); });
    return find(label) != nullptr;
  }

  void show(std::string_view label) override {
    on_window(label, [](Win& w) { gtk_widget_show(w.window); });
  }
  void show_inactive(std::string_view label) override {
    on_window(label, [](Win& w) {
      GtkWindow* window = GTK_WINDOW(w.window);
      // Focus on map is turned off for this one show and then put back, so a later show() of the
      // same window behaves as it was set up.
      const gboolean focus_on_map = gtk_window_get_focus_on_map(window);
      gtk_window_set_focus_on_map(window, FALSE);
      gtk_widget_show(w.window);
      gtk_window_set_focus_on_map(window, focus_on_map);
    });
  }
  void hide(std::string_view label) override {
    on_window(label, [](Win& w) {
      gtk_widget_hide(w.window);
      // The unmap has reached the X server once this returns.
      gdk_display_sync(gtk_widget_get_display(w.window));
    });
  }
  void focus(std::string_view label) override {
    on_window(label, [](Win& w) { gtk_window_present(GTK_WINDOW(w.window)); });
  }
  void unminimize(std::string_view label) override {
    on_window(label, [](Win& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  // Destroying skips delete-event, so the close handler isn't asked. on_destroy() frees the Win
  // during this call, so `w` must not be used after it.
  void close(std::string_view label) override {
    on_window(label, [](Win& w) { gtk_widget_destroy(w.window); });
  }
  void move(std::string_view label, int x, int y) override {
    on_window(label, [=](Win& w) {
      // GTK places windows in logical pixels; the interface speaks physical ones.
      const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
      gtk_window_move(GTK_WINDOW(w.window), x / scale, y / scale);
    });
  }
  void resize(std::string_view label, int width, int height) override {
    on_window(label, [=](Win& w) { gtk_window_resize(GTK_WINDOW(w.window), width, height); });
  }
  void start_dragging(std::string_view label) override {
    on_window(label, [](Win& w) {
      GdkDisplay* display = gtk_widget_get_display(w.window);
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (pointer == nullptr)
        return;
      int x = 0, y = 0;
      // The move starts at the pointer's present position and is tied to button 1, the primary
      // one, so it suits a call made while that button is held.
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, GDK_CURRENT_TIME);
    });
  }

  std::optional<bool> is_visible(std::string_view label) const override {
    return query<bool>(label, [](const Win& w) { return gtk_widget_get_visible(w.window) != 0; });
  }
  std::optional<bool> is_minimized(std::string_view label) const override {
    return query<bool>(
        label, [](const Win& w) { return (window_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; });
  }
  std::optional<bool> is_maximized(std::string_view label) const override {
    return query<bool>(
        label, [](const Win& w) { return gtk_window_is_maximized(GTK_WINDOW(w.window)) != 0; });
  }
  std::optional<bool> is_fullscreen(std::string_view label) const override {
    return query<bool>(
        label, [](const Win& w) { return (window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
  }
  std::optional<bool> is_focused(std::string_view label) const override {
    return query<bool>(
        label, [](const Win& w) { return gtk_window_is_active(GTK_WINDOW(w.window)) != 0; });
  }
  std::optional<Rect> outer_rect(std::string_view label) const override {
    return query<Rect>(label, [](const Win& w) {
      const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
      GdkWindow* g = gtk_widget_get_window(w.window);
      // Before the window is realized there are no frame extents, so the rectangle comes from
      // GTK's position and size, without the window manager's frame. Both ways multiply by the
      // scale: a width of 400 at scale 2 is reported as 800.
      if (g == nullptr) {
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
        gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
        return Rect{x * scale, y * scale, width * scale, height * scale};
      }
      GdkRectangle r{};
      gdk_window_get_frame_extents(g, &r);
      return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
    });
  }
  std::optional<double> scale_factor(std::string_view label) const override {
    return query<double>(label, [](const Win& w) {
      return static_cast<double>(gtk_widget_get_scale_factor(w.window));
    });
  }
  std::vector<Monitor> monitors() const override {
    if (!is_ui_thread())
      return call_sync<std::vector<Monitor>>([&] { return monitors(); });
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
      return out;
    const int n = gdk_display_get_n_monitors(display);
    // Where the display names no primary monitor, the first one is marked instead, so a list that
    // isn't empty has one.
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle r{};
      gdk_monitor_get_geometry(m, &r);
      out.push_back(Monitor{Rect{r.x, r.y, r.width, r.height},
                            static_cast<double>(gdk_monitor_get_scale_factor(m)),
                            m == primary || (primary == nullptr && i == 0)});
    }
    return out;
  }

  void set_close_request_handler(CloseRequestHandler handler) override {
    std::lock_guard lock(mutex_);
    close_handler_ = std::move(handler);
  }

  void emit(std::string_view event, std::string_view payload_json) override {
    deliver(std::nullopt, std::string(event), std::string(payload_json));
  }
  void emit_to(std::string_view label, std::string_view event,
               std::string_view payload_json) override {
    deliver(std::string(label), std::string(event), std::string(payload_json));
  }

  // Queues the task for the main loop even when called on the UI thread, so it never runs inside
  // post(). The default priority puts it ahead of GTK's redrawing, where an ordinary idle source
  // would wait behind it. The heap copy is freed by the destroy notifier, which also runs if the
  // source is removed before its turn.
  void post(std::function<void()> task) override {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }

  TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> task) override {
    // The lock is held until the timer is in timers_. With a delay of 0 the source may fire on the
    // UI thread while another thread is still in here; its callback then waits for the lock and
    // finds the entry to erase.
    std::lock_guard lock(mutex_);
    const TimerId id = next_timer_++;
    struct TimerData {
      GtkWebShell* shell;
      TimerId id;
      std::function<void()> task;
    };
    GSource* source =
        g_timeout_source_new(static_cast<guint>(std::max<long long>(0, delay.count())));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<TimerData*>(data);
          {
            // The entry goes before the task runs, so a cancel_timer() from within the task finds
            // nothing and leaves the running source alone. The lock ends with this block because
            // the task may start or cancel timers, and the mutex isn't recursive.
            std::lock_guard lock(t->shell->mutex_);
            t->shell->timers_.erase(t->id);
          }
          t->task();
          return G_SOURCE_REMOVE;
        },
        new TimerData{this, id, std::move(task)},
        [](gpointer data) { delete static_cast<TimerData*>(data); });
    timers_.emplace(id, g_source_attach(source, nullptr));
    g_source_unref(source);
    return id;
  }

  void cancel_timer(TimerId id) override {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end())
      return;
    if (GSource* s = g_main_context_find_source_by_id(nullptr, it->second))
      g_source_destroy(s);
    timers_.erase(it);
  }

  bool is_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }

  // The first request decides: a later exit or restart is ignored, and its code with it. The quit
  // is posted, so this can be called from any thread and returns before the main loop has ended.
  void request_exit(int code) override {
    {
      std::lock_guard lock(mutex_);
      if (exit_code_)
        return;
      exit_code_ = code;
    }
    post([this] { g_application_quit(G_APPLICATION(app_)); });
  }

  // The classification is the gate: what it doesn't mark OpenExternal is refused with false. True
  // means that the launch was queued; if it fails later, that shows on standard error alone.
  bool open_external(std::string_view url) override {
    if (classify_navigation(url, options_.scheme) != Navigation::OpenExternal)
      return false;
    std::string u(url);
    post([u] {
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
        g_printerr("[opener] %s\n", error ? error->message : "failed");
        g_clear_error(&error);
      }
    });
    return true;
  }

  void request_restart() override {
    {
      std::lock_guard lock(mutex_);
      if (exit_code_)
        return; // already leaving
      // Sharing exit_code_ with request_exit() makes the two exclude each other. The new process
      // is started by run_desktop() after the loop has ended.
      exit_code_ = 0;
      restart_ = true;
    }
    post([this] { g_application_quit(G_APPLICATION(app_)); });
  }

  int exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_.value_or(0);
  }
  bool restart_requested() const {
    std::lock_guard lock(mutex_);
    return restart_;
  }

private:
  Win* find(std::string_view label) const {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // Must not be called on the UI thread: it would wait for a task that can't start until it
  // returns, which is why callers test is_ui_thread() first. The caller should hold no lock that
  // the UI thread may want, mutex_ included. Capturing by reference works because this frame lasts
  // until the result is there.
  template <class R, class F> R call_sync(F&& f) const {
    std::promise<R> result;
    auto done = result.get_future();
    const_cast<GtkWebShell*>(this)->post([&] { result.set_value(f()); });
    return done.get();
  }

  // A label with no window is passed over silently. The posted form copies the label, whose view
  // may not outlive the call, and looks the window up when it runs, since it may have closed by
  // then.
  template <class F> void on_window(std::string_view label, F f) {
    if (!is_ui_thread()) {
      std::string l(label);
      post([this, l, f] {
        if (Win* w = find(l))
          f(*w);
      });
      return;
    }
    if (Win* w = find(label))
      f(*w);
  }

  // Nullopt means that there is no such window, as opposed to a false or zero answer. Off the UI
  // thread the function calls itself there and waits.
  template <class R, class F> std::optional<R> query(std::string_view label, F f) const {
    if (!is_ui_thread())
      return call_sync<std::optional<R>>([&] { return query<R>(label, f); });
    const Win* w = find(label);
    if (w == nullptr)
      return std::nullopt;
    return f(*w);
  }

  static GdkWindowState window_state(const Win& w) {
    GdkWindow* g = gtk_widget_get_window(w.window);
    return g ? gdk_window_get_state(g) : static_cast<GdkWindowState>(0);
  }

  // The bridge serves our own pages alone, in both directions: deliver() and on_bridge_message()
  // ask this first. A view that hasn't loaded anything has a null URI and fails the test.
  bool is_own_document(WebKitWebView* view) const {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && classify_navigation(uri, options_.scheme) == Navigation::Load;
  }

  void deliver(std::optional<std::string> target, std::string event, std::string payload) {
    // GVariant strings must be valid UTF-8, so an event or payload that isn't is dropped without
    // notice. The check also refuses a zero byte, so the c_str() calls below lose nothing.
    if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
        !g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr))
      return;
    post(
        [this, target = std::move(target), event = std::move(event), payload = std::move(payload)] {
          for (auto& [label, w] : windows_) {
            if (target && *target != label)
              continue;
            if (!is_own_document(w->view))
              continue;
            // Name and payload travel as arguments of the script and aren't pasted into its text,
            // so quotes or backslashes in the JSON need no escaping. A page without the bridge
            // object ignores the call.
            GVariantBuilder args;
            g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
            g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
            webkit_web_view_call_async_javascript_function(
                w->view, "if (window.__TESMERA__) window.__TESMERA__.__deliver(event, payload);",
                -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
          }
        });
  }

  // ---- signal handlers ----

  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    Win* w = static_cast<Win*>(data);
    GtkWebShell* self = w->shell;
    // Refused are pages that aren't ours, messages that aren't strings, and calls while no
    // callback is set. The page gets an error reply, so its promise is rejected and doesn't stay
    // open.
    if (!self->is_own_document(w->view) || !jsc_value_is_string(value) ||
        !self->callbacks_.on_bridge_message) {
      webkit_script_message_reply_return_error_message(reply, "refused");
      return TRUE;
    }
    char* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);
    // The answer may come later and from another thread, so the context and the reply are kept
    // alive by references, which the posted task drops on the UI thread. The callback therefore
    // has to call the answer function once, in failure cases too.
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    // Shared, because a std::function can be copied and the copies must count as one call.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    self->callbacks_.on_bridge_message(w->label, std::move(message),
                                       [self, js, reply, answered](std::string answer) {
                                         if (answered->exchange(true))
                                           return; // each call is answered once
                                         self->post([js, reply, answer = std::move(answer)] {
                                           JSCValue* v = jsc_value_new_string(js, answer.c_str());
                                           webkit_script_message_reply_return_value(reply, v);
                                           g_object_unref(v);
                                           webkit_script_message_reply_unref(reply);
                                           g_object_unref(js);
                                         });
                                       });
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    Win* w = static_cast<Win*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
      return FALSE; // the default: show what our own scheme answered
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const Navigation what = classify_navigation(uri ? uri : "", w->shell->options_.scheme);
    // One of our pages loads in the present view alone: a link with a target frame or a request
    // for a new window is ignored. An outside address goes to the system's handler and is then
    // ignored here, so the application's page stays in place. TRUE tells the web view that the
    // decision is made.
    if (what == Navigation::Load && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        webkit_navigation_action_get_frame_name(action) == nullptr) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (what == Navigation::OpenExternal)
      w->shell->open_external(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr; // pages open no web views of their own
  }

  // Keeps the context menu's text-editing entries; no menu shows when nothing is left.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    return keep_entries_that_stay_on_the_page(menu) ? FALSE : TRUE;
  }

  // File drops: these run before the web view's own handlers, which still deliver the drag to
  // the page (for its highlight). Only the URIs are taken here.
  static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* data, guint, guint, gpointer user) {
    Win* w = static_cast<Win*>(user);
    gchar** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr)
      return;
    std::vector<std::string> list;
    for (gchar** u = uris; *u != nullptr; ++u)
      list.emplace_back(*u);
    g_strfreev(uris);
    // Another drag has begun. A drop still waiting belonged to the old one and must not be
    // answered with these files.
    if (w->drag != context)
      w->drop_waiting = false;
    w->drag = context;
    w->drag_uris = std::move(list);
    if (w->drop_waiting) {
      w->drop_waiting = false;
      deliver_file_drop(*w->shell, w->label, w->drag_uris);
    }
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint,
                               gpointer user) {
    Win* w = static_cast<Win*>(user);
    // If the URIs of this drag are here, the drop is delivered at once and the list cleared, so
    // that it can't be delivered twice. Otherwise the drop is noted, and on_drag_data_received()
    // delivers it when the data comes.
    if (w->drag == context && !w->drag_uris.empty()) {
      deliver_file_drop(*w->shell, w->label, w->drag_uris);
      w->drag_uris.clear();
    } else {
      w->drag = context;
      w->drag_uris.clear();
      w->drop_waiting = true;
    }
    return FALSE; // the web view finishes the drop
  }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    Win* w = static_cast<Win*>(data);
    // Copied under the lock and called without it, so the handler may replace itself or call into
    // the shell. With no handler set the window closes. FALSE lets GTK go on to destroy the
    // window, which leads to on_destroy().
    CloseRequestHandler handler;
    {
      std::lock_guard lock(w->shell->mutex_);
      handler = w->shell->close_handler_;
    }
    const bool may_close = !handler || handler(w->label);
    return may_close ? FALSE : TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    Win* w = static_cast<Win*>(data);
    GtkWebShell* self = w->shell;
    auto it = self->windows_.find(w->label);
    // The pointer is compared too, so that another window under the same label would stay. Moving
    // the Win out first means that it is freed after the map has been updated.
    if (it != self->windows_.end() && it->second.get() == w) {
      std::unique_ptr<Win> gone = std::move(it->second);
      self->windows_.erase(it);
    }
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkWebShell*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string own = self->options_.scheme + "://localhost";
    SchemeResponse r;
    // A matching prefix isn't enough: a host "localhostile" begins with "localhost" too, so the
    // next character must be a slash or the text must end there.
    if (uri.compare(0, own.size(), own) != 0 ||
        (uri.size() > own.size() && uri[own.size()] != '/') ||
        !self->callbacks_.on_scheme_request) {
      r.status = 403;
      r.body = "forbidden";
    } else {
      SchemeRequest req;
      // What is left is the path without query or fragment: "/a.js?v=1" becomes "/a.js", and
      // nothing at all becomes "/".
      std::string path = uri.substr(own.size());
      path = path.substr(0, path.find_first_of("?#"));
      req.path = path.empty() ? "/" : path;
      if (const char* method = webkit_uri_scheme_request_get_http_method(request))
        req.method = method;
      if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
        if (const char* range = soup_message_headers_get_one(h, "Range"))
          req.range = range;
      // Called on the UI thread, so a slow answer holds up all windows.
      r = self->callbacks_.on_scheme_request(req);
    }

    finish_scheme_request(request, std::move(r));
  }

  GtkApplication* app_;
  DesktopOptions options_;
  // Held by reference: the object must live as long as the shell, which run_desktop() doesn't
  // delete.
  DesktopCallbacks& callbacks_;
  std::thread::id ui_thread_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<Win>> windows_; // UI thread only
  // Guards the members declared after it; mutable because const getters lock it as well.
  mutable std::mutex mutex_;
  CloseRequestHandler close_handler_;
  // Leads from the id given to the caller to GLib's source id, which cancel_timer() needs to find
  // the source again.
  std::map<TimerId, guint> timers_;
  TimerId next_timer_ = 1;
  std::optional<int> exit_code_;
  bool restart_ = false;
};

// Shared by the application's handlers and run_desktop(), on whose stack it lies while the loop
// runs. A non-null shell marks this process as the primary instance; in one that hands its launch
// over it stays null.
struct RunState {
  const DesktopOptions* options;
  DesktopCallbacks* callbacks;
  GtkWebShell* shell = nullptr;
  int fatal_code = 0;
};

// The program from the path read at start-up (after an update /proc/self/exe names the old,
// deleted file), without arguments (no deep link is replayed), with this environment.
std::expected<void, std::string> start_program_again() {
  const std::string path = program_path().string();
  if (path.empty())
    return std::unexpected(std::string("the program's path is unknown"));
  std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session: the new program must not end with this one's terminal or process group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  const int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    return std::unexpected(path + ": " + std::strerror(rc));
  return {};
}

// GLib calls this from the main loop and not from within the signal itself, so taking a lock is
// allowed. Before the shell exists the signal is ignored. The source is kept, because
// run_desktop() removes it by its id.
gboolean on_terminate_signal(gpointer data) {
  auto* state = static_cast<RunState*>(data);
  if (state->shell != nullptr)
    state->shell->request_exit(0);
  return G_SOURCE_CONTINUE;
}

// Runs in the primary instance, both for its own launch and for those that later processes
// forward. The first call builds the shell; the ones after it just pass arguments and directory
// on.
int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
  auto* state = static_cast<RunState*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);

  if (state->shell != nullptr) { // a later launch, handed over by the running instance
    if (state->callbacks->on_second_instance)
      state->callbacks->on_second_instance(args, cwd ? cwd : "");
    return 0;
  }
  g_application_hold(app); // hidden windows keep the program running
  state->shell = new GtkWebShell(GTK_APPLICATION(app), *state->options, *state->callbacks);
  if (state->callbacks->on_ready) {
    auto ready = state->callbacks->on_ready(*state->shell, args);
    if (!ready) {
      g_printerr("tesmera: fatal: setup failed: %s\n", ready.error().c_str());
      state->fatal_code = 1;
      g_application_quit(app);
    }
  }
  return 0;
}

} // namespace

std::expected<int, std::string> run_desktop(const DesktopOptions& options,
                                            DesktopCallbacks& callbacks,
                                            const std::vector<std::string>& args) {
  name_program(options);
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("cannot open the display (is DISPLAY set?)"));
  apply_window_identity(options);
  GtkApplication* app =
      gtk_application_new(options.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  RunState state{&options, &callbacks};
  g_signal_connect(app, "command-line", G_CALLBACK(&on_command_line), &state);
  GError* error = nullptr;
  // Registration decides whether this process is the primary instance. If another one holds the
  // name it still succeeds, and the run below sends the arguments there and returns the status
  // that comes back.
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    std::string text = error ? error->message : "registration failed";
    g_clear_error(&error);
    g_object_unref(app);
    return std::unexpected(text);
  }
  const guint term = g_unix_signal_add(SIGTERM, &on_terminate_signal, &state);
  const guint intr = g_unix_signal_add(SIGINT, &on_terminate_signal, &state);

  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status =
      g_application_run(G_APPLICATION(app), static_cast<int>(copy.size()), argv.data());
  g_source_remove(term);
  g_source_remove(intr);

  const bool primary = state.shell != nullptr;
  int code = status;
  if (primary) {
    // A failed setup wins over the shell's exit code, and after it neither on_exit nor a restart
    // takes place.
    code = state.fatal_code != 0 ? state.fatal_code : state.shell->exit_code();
    if (state.fatal_code == 0 && callbacks.on_exit)
      callbacks.on_exit();
    if (state.fatal_code == 0 && state.shell->restart_requested()) {
      // The bus connection goes first: a new process that still found our single-instance
      // name would hand its launch over to this dying one and end.
      if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app)))
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
      if (auto started = start_program_again(); !started)
        g_printerr("tesmera: the restart failed: %s\n", started.error().c_str());
    }
  }
  // The shell is left alive: command threads may still hold it while the process ends.
  g_object_unref(app);
  return code;
}

} // namespace tesmera::platform
