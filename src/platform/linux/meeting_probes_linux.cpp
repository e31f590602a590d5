// The meeting watcher's probes on Linux: the sound server's stream lists (PulseAudio's client
// library, which PipeWire's PulseAudio service answers too), /proc for process names, and the
// window manager's client list on the X display.
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <map>
#include <memory>
#include <utility>

#include "platform/meeting_probes.hpp"
#include "platform/utf8.hpp"

// Last: Xlibint.h (for the per-connection error hook) defines min and max as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <X11/Xlibint.h>
#undef min
#undef max

namespace tesmera::platform {
namespace {

using Clock = std::chrono::steady_clock;

// ---- sound server ---------------------------------------------------------------------------

struct StreamOwners {
  std::map<pid_t, std::pair<bool, bool>> users; // pid → (mic, speaker)
};

// One bounded conversation with the sound server over a private main loop. Every wait ends at
// the deadline, so a server that accepts the connection and then stalls costs at most the
// probe's time limit.
class PulseQuery {
public:
  explicit PulseQuery(Clock::time_point deadline) : deadline_(deadline) {
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr)
      return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "tesmera-micwatch");
  }
  ~PulseQuery() {
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr)
      pa_mainloop_free(loop_);
  }
  PulseQuery(const PulseQuery&) = delete;
  PulseQuery& operator=(const PulseQuery&) = delete;

  StreamOwners run() {
    StreamOwners out;
    if (context_ == nullptr)
      return out;
    // Never start a server of our own: no server means nobody uses the devices.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return out;
    const bool ready = wait_for([this] {
      const pa_context_state_t s = pa_context_get_state(context_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!ready || pa_context_get_state(context_) != PA_CONTEXT_READY)
      return out;

    if (!finish(pa_context_get_server_info(context_, &PulseQuery::on_server, this)))
      return out;
    if (!default_source_.empty() &&
        !finish(pa_context_get_source_info_by_name(context_, default_source_.c_str(),
                                                   &PulseQuery::on_source, this)))
      return out;
    if (!default_sink_.empty() && !finish(pa_context_get_sink_info_by_name(
                                      context_, default_sink_.c_str(), &PulseQuery::on_sink, this)))
      return out;
    if (source_index_ != PA_INVALID_INDEX &&
        !finish(pa_context_get_source_output_info_list(context_, &PulseQuery::on_output, this)))
      return out;
    if (sink_index_ != PA_INVALID_INDEX &&
        !finish(pa_context_get_sink_input_info_list(context_, &PulseQuery::on_input, this)))
      return out;
    out.users = std::move(users_);
    return out;
  }

private:
  template <class Done> bool wait_for(Done done) {
    while (!done()) {
      const auto left = deadline_ - Clock::now();
      if (left <= Clock::duration::zero())
        return false;
      const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<long long>(usec, INT_MAX))) < 0 ||
          pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
        return false;
    }
    return true;
  }

  // Waits for one request; a request that could not be sent or did not end in time fails.
  bool finish(pa_operation* op) {
    if (op == nullptr)
      return false;
    const bool ended =
        wait_for([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!ended)
      pa_operation_cancel(op);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return ended && done;
  }

  static std::optional<pid_t> owner_pid(pa_proplist* props) {
    const char* text = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
    if (text == nullptr)
      return std::nullopt;
    long value = 0;
    const char* end = text + std::char_traits<char>::length(text);
    const auto [p, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || p != end || value <= 0 || value > INT_MAX)
      return std::nullopt;
    return static_cast<pid_t>(value);
  }

  static void on_server(pa_context*, const pa_server_info* info, void* self) {
    auto* q = static_cast<PulseQuery*>(self);
    if (info == nullptr)
      return;
    if (info->default_source_name != nullptr)
      q->default_source_ = info->default_source_name;
    if (info->default_sink_name != nullptr)
      q->default_sink_ = info->default_sink_name;
  }
  static void on_source(pa_context*, const pa_source_info* info, int eol, void* self) {
    if (eol == 0 && info != nullptr)
      static_cast<PulseQuery*>(self)->source_index_ = info->index;
  }
  static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* self) {
    if (eol == 0 && info != nullptr)
      static_cast<PulseQuery*>(self)->sink_index_ = info->index;
  }
  static void on_output(pa_context*, const pa_source_output_info* info, int eol, void* self) {
    auto* q = static_cast<PulseQuery*>(self);
    if (eol != 0 || info == nullptr || info->source != q->source_index_ || info->corked != 0)
      return;
    if (const auto pid = owner_pid(info->proplist))
      q->users_[*pid].first = true;
  }
  static void on_input(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
    auto* q = static_cast<PulseQuery*>(self);
    if (eol != 0 || info == nullptr || info->sink != q->sink_index_ || info->corked != 0)
      return;
    if (const auto pid = owner_pid(info->proplist))
      q->users_[*pid].second = true;
  }

  Clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::string default_source_;
  std::string default_sink_;
  std::uint32_t source_index_ = PA_INVALID_INDEX;
  std::uint32_t sink_index_ = PA_INVALID_INDEX;
  std::map<pid_t, std::pair<bool, bool>> users_;
};

// ---- X display ------------------------------------------------------------------------------

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct XFreeDeleter {
  void operator()(unsigned char* p) const { XFree(p); }
};

// Windows can vanish between reading the client list and reading their names. Such errors
// arrive as replies to our own requests; this connection's extension hook takes them, so they
// never reach the process-wide handler (which the UI toolkit owns and which may end the
// process).
int swallow_error(Display*, xError*, XExtCodes*, int* ret_code) {
  *ret_code = 0;
  return 1;
}

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  std::unique_ptr<unsigned char, XFreeDeleter> data;
};

std::optional<Property> read_property(Display* d, Window w, Atom name, Atom type) {
  Property p;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Titles and client lists are far below this limit (in 32-bit units).
  if (XGetWindowProperty(d, w, name, 0, 1L << 20, False, type, &p.type, &p.format, &p.items, &after,
                         &data) != Success)
    return std::nullopt;
  p.data.reset(data);
  if (p.type == None || data == nullptr)
    return std::nullopt;
  return p;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string window_title(Display* d, Window w, Atom net_wm_name, Atom utf8_string) {
  if (auto p = read_property(d, w, net_wm_name, utf8_string);
      p && p->format == 8 && p->type == utf8_string && p->items > 0)
    return to_text_lossy({reinterpret_cast<const char*>(p->data.get()), p->items});
  auto p = read_property(d, w, XA_WM_NAME, AnyPropertyType);
  if (!p || p->format != 8 || p->items == 0)
    return {};
  const std::string_view bytes(reinterpret_cast<const char*>(p->data.get()), p->items);
  if (p->type == utf8_string)
    return to_text_lossy(bytes);
  if (p->type == XA_STRING)
    return latin1_to_utf8(bytes);
  // Compound text and other encodings: Xlib converts them without asking the server.
  XTextProperty text{p->data.get(), p->type, p->format, p->items};
  char** list = nullptr;
  int count = 0;
  std::string out;
  if (Xutf8TextPropertyToTextList(d, &text, &list, &count) >= Success && list != nullptr) {
    for (int i = 0; i < count; ++i)
      out += list[i];
    XFreeStringList(list);
  }
  return to_text_lossy(out);
}

std::vector<std::string> x11_window_titles() {
  // A connection of the watcher's own per look: the toolkit's connection belongs to the UI
  // thread, and a fresh one never carries a dead server over from an earlier look.
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display)
    return {};
  Display* d = display.get();
  if (XExtCodes* codes = XAddExtension(d); codes != nullptr)
    XESetError(d, codes->extension, swallow_error);
  const Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  const Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8_string = XInternAtom(d, "UTF8_STRING", False);
  const auto clients = read_property(d, DefaultRootWindow(d), client_list, XA_WINDOW);
  std::vector<std::string> titles;
  if (!clients || clients->format != 32)
    return titles;
  // Format-32 properties come as an array of longs.
  const auto* windows = reinterpret_cast<const unsigned long*>(clients->data.get());
  for (unsigned long i = 0; i < clients->items; ++i) {
    std::string title = window_title(d, static_cast<Window>(windows[i]), net_wm_name, utf8_string);
    if (!title.empty())
      titles.push_back(std::move(title));
  }
  return titles;
}

class LinuxMeetingProbes final : public MeetingProbes {
public:
  std::vector<AudioUser> list_audio_users(bool names_for_capture_only) override {
    StreamOwners owners = PulseQuery(Clock::now() + kAudioProbeTimeout).run();
    std::vector<AudioUser> users;
    users.reserve(owners.users.size());
    for (const auto& [pid, flags] : owners.users) {
      AudioUser user{std::nullopt, flags.first, flags.second};
      if (user.uses_mic || !names_for_capture_only)
        if (auto name = process_image_name(pid))
          user.exe_name = meeting_app_alias(*name);
      users.push_back(std::move(user));
    }
    return users;
  }

  std::vector<std::string> window_titles() override { return x11_window_titles(); }
};

} // namespace

MeetingProbes& system_meeting_probes() {
  static LinuxMeetingProbes probes;
  return probes;
}

std::optional<std::string> process_image_name(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
    return std::nullopt;
  std::string_view path(buffer.data(), static_cast<std::size_t>(n));
  // A program replaced on disk while it runs (an update) still names its old file.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted))
    path.remove_suffix(kDeleted.size());
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty())
    return std::nullopt;
  return to_text_lossy(name);
}

} // namespace tesmera::platform
