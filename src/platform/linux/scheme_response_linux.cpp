#include "platform/linux/scheme_response_linux.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

// ---- a stream over one part of a file, read as it is sent --------------------------------

struct TesmeraRangeStream {
  GInputStream parent;
  int fd;
  guint64 offset;
  guint64 remaining;
};
struct TesmeraRangeStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(TesmeraRangeStream, tesmera_range_stream, G_TYPE_INPUT_STREAM)

static gssize tesmera_range_stream_read(GInputStream* stream, void* buffer, gsize count,
                                        GCancellable*, GError** error) {
  auto* self = reinterpret_cast<TesmeraRangeStream*>(stream);
  if (self->fd < 0 || self->remaining == 0)
    return 0;
  const gsize want = static_cast<gsize>(std::min<guint64>(count, self->remaining));
  ssize_t n;
  do {
    n = ::pread(self->fd, buffer, want, static_cast<off_t>(self->offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int e = errno;
    g_set_error(error, G_IO_ERROR, g_io_error_from_errno(e), "%s", std::strerror(e));
    return -1;
  }
  self->offset += static_cast<guint64>(n);
  self->remaining = n == 0 ? 0 : self->remaining - static_cast<guint64>(n);
  return n;
}

static gboolean tesmera_range_stream_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<TesmeraRangeStream*>(stream);
  if (self->fd >= 0)
    ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

static void tesmera_range_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<TesmeraRangeStream*>(object);
  if (self->fd >= 0)
    ::close(self->fd);
  self->fd = -1;
  G_OBJECT_CLASS(tesmera_range_stream_parent_class)->finalize(object);
}

static void tesmera_range_stream_class_init(TesmeraRangeStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = tesmera_range_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = tesmera_range_stream_close;
  G_OBJECT_CLASS(klass)->finalize = tesmera_range_stream_finalize;
}

static void tesmera_range_stream_init(TesmeraRangeStream* self) {
  self->fd = -1;
  self->offset = 0;
  self->remaining = 0;
}

namespace tesmera::platform {
namespace {

GInputStream* open_range_stream(int file, guint64 offset, guint64 length) {
  const int fd = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
  if (fd < 0)
    return nullptr;
  auto* s =
      static_cast<TesmeraRangeStream*>(g_object_new(tesmera_range_stream_get_type(), nullptr));
  s->fd = fd;
  s->offset = offset;
  s->remaining = length;
  return G_INPUT_STREAM(s);
}

} // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse r) {
  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (r.file) {
    stream = open_range_stream(*r.file, r.file_offset, r.file_length);
    length = static_cast<gint64>(r.file_length);
    if (stream == nullptr) {
      r = SchemeResponse{};
      r.status = 404;
      r.body = "not found";
    }
  }
  if (stream == nullptr) {
    // The body is handed over, not copied: it may be a command's answer of tens of
    // megabytes, and this runs on the UI thread.
    auto* body = new std::string(std::move(r.body));
    length = static_cast<gint64>(body->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
  soup_message_headers_set_content_length(headers, length);
  for (const auto& [name, value] : r.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers); // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

} // namespace tesmera::platform
