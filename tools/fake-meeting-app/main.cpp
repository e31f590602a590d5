// fake-meeting-app [--record] [--play] [--title TEXT]
//
// Behaves like a meeting program as the desktop sees it: --record holds a recording stream on
// the default source, --play a playback stream (silence) on the default sink, --title shows a
// window with that title (UTF-8). Prints "ready" once every stream runs and the window is
// mapped, then stays until it is killed. Exits 1 with a message when a part cannot start.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

pa_threaded_mainloop* g_loop = nullptr;

void on_context_state(pa_context*, void*) {
  pa_threaded_mainloop_signal(g_loop, 0);
}
void on_stream_state(pa_stream*, void*) {
  pa_threaded_mainloop_signal(g_loop, 0);
}

// Recorded data is dropped as it comes, so the stream never overruns.
void on_read(pa_stream* s, size_t, void*) {
  const void* data = nullptr;
  size_t bytes = 0;
  while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0) {
    if (bytes == 0)
      break;
    pa_stream_drop(s);
  }
}

void on_write(pa_stream* s, size_t bytes, void*) {
  std::vector<char> silence(bytes, 0);
  pa_stream_write(s, silence.data(), silence.size(), nullptr, 0, PA_SEEK_RELATIVE);
}

int fail(const std::string& what) {
  std::fprintf(stderr, "fake-meeting-app: %s\n", what.c_str());
  return 1;
}

// Waits (with the loop locked) until the stream is ready; false when it failed.
bool wait_ready(pa_stream* s) {
  for (;;) {
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_READY)
      return true;
    if (!PA_STREAM_IS_GOOD(st))
      return false;
    pa_threaded_mainloop_wait(g_loop);
  }
}

} // namespace

int main(int argc, char** argv) {
  bool record = false;
  bool play = false;
  std::optional<std::string> title;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--record")
      record = true;
    else if (arg == "--play")
      play = true;
    else if (arg == "--title" && i + 1 < argc)
      title = argv[++i];
    else
      return fail("unknown argument " + arg);
  }

  if (record || play) {
    g_loop = pa_threaded_mainloop_new();
    pa_context* ctx = pa_context_new(pa_threaded_mainloop_get_api(g_loop), "fake-meeting-app");
    pa_context_set_state_callback(ctx, on_context_state, nullptr);
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return fail("no sound server");
    pa_threaded_mainloop_lock(g_loop);
    pa_threaded_mainloop_start(g_loop);
    for (;;) {
      const pa_context_state_t st = pa_context_get_state(ctx);
      if (st == PA_CONTEXT_READY)
        break;
      if (!PA_CONTEXT_IS_GOOD(st)) {
        pa_threaded_mainloop_unlock(g_loop);
        return fail("sound server connection failed");
      }
      pa_threaded_mainloop_wait(g_loop);
    }
    const pa_sample_spec sample_format{PA_SAMPLE_S16LE, 48000, 1};
    if (record) {
      pa_stream* s = pa_stream_new(ctx, "meeting microphone", &sample_format, nullptr);
      pa_stream_set_state_callback(s, on_stream_state, nullptr);
      pa_stream_set_read_callback(s, on_read, nullptr);
      if (pa_stream_connect_record(s, nullptr, nullptr, PA_STREAM_NOFLAGS) < 0 || !wait_ready(s)) {
        pa_threaded_mainloop_unlock(g_loop);
        return fail("recording stream failed");
      }
    }
    if (play) {
      pa_stream* s = pa_stream_new(ctx, "meeting speakers", &sample_format, nullptr);
      pa_stream_set_state_callback(s, on_stream_state, nullptr);
      pa_stream_set_write_callback(s, on_write, nullptr);
      if (pa_stream_connect_playback(s, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) <
              0 ||
          !wait_ready(s)) {
        pa_threaded_mainloop_unlock(g_loop);
        return fail("playback stream failed");
      }
    }
    pa_threaded_mainloop_unlock(g_loop);
  }

  if (title) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
      return fail("no display");
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 200, 0, 0, 0);
    const Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, w, net_wm_name, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title->data()),
                    static_cast<int>(title->size()));
    XStoreName(d, w, "fake meeting");
    XMapWindow(d, w);
    XSync(d, False);
  }

  std::printf("ready\n");
  std::fflush(stdout);
  for (;;)
    pause();
}
