/*
 * Sends an audio file to the service in chunks and then asks it to process them, so that an
 * interrupted upload can go on later. upload_audio_chunks leads: it opens and fingerprints the
 * file, and when a saved resume record matches, post_process_uploaded asks whether a job can start
 * at once or which chunk comes next. Missing chunks then go out in order with retries, followed by
 * the closing process request. The resume record is dropped once a job is obtained or the service
 * refuses for good, and kept on transient failures.
 */
#include "processing/chunked_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "config/service_config.hpp"
#include "platform/regex.hpp"
#include "platform/utf8.hpp"
#include "processing/upload_state.hpp"
#include "storage/data_dir.hpp"
#include "storage/event_log.hpp"

namespace tesmera::processing {
namespace {

using platform::HttpClient;
using platform::HttpRequest;

ServerFailure final_failure(std::string message) {
  return {true, std::move(message)};
}
ServerFailure transient_failure(std::string message) {
  return {false, std::move(message)};
}

bool is_2xx(int status) {
  return status >= 200 && status <= 299;
}

// Owns one descriptor and closes it on every way out of the scope. Copying is deleted because two
// owners would close the same number twice.
class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

// Call it right after the failed system call, before anything else can change errno.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Reads until `size` bytes are in or the file ends; the count read.
std::expected<std::size_t, std::error_code> read_full(int fd, char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    // read may give less than asked, so the loop goes on at into + got. A count below size
    // therefore means the file ended, which file_fingerprint relies on.
    const ssize_t n = ::read(fd, into + got, size - got);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(last_error());
    }
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

ServerFailure read_failure(const std::error_code& ec) {
  return final_failure(std::string(kReadFailedText) + " (" + storage::io_error_text(ec) + ")");
}

// Keeps the unreserved URL characters and writes every other byte as % and two hex digits, so a
// space (0x20) becomes %20. Taking c as unsigned keeps c >> 4 within 0 to 15 for bytes above 7F.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::uint64_t millis_since(const platform::Clock& clock, std::chrono::steady_clock::time_point t) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic_now() - t).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string chunk_label(std::uint32_t index, std::uint32_t total) {
  return std::to_string(index + 1) + "/" + std::to_string(total);
}

} // namespace

// Rounds up, so one byte more than kChunkSize makes 2 chunks. Size 0 makes 0 chunks, and the
// sending loop is then skipped.
std::uint32_t chunk_count(std::uint64_t size) {
  return static_cast<std::uint32_t>((size + kChunkSize - 1) / kChunkSize);
}

// Hashes each block with FNV-1a, then folds the block hashes together in the same way. The block
// size thus shapes the result, and changing kFingerprintBlock can make saved records stop
// matching. Reading starts at the descriptor's current offset and leaves it at the end, so the
// caller must seek before sending. An empty file gives the bare offset basis in hex.
std::expected<std::string, std::error_code> file_fingerprint(int fd) {
  std::string block(kFingerprintBlock, '\0');
  std::uint64_t fingerprint = kFnvOffsetBasis;
  for (;;) {
    auto got = read_full(fd, block.data(), block.size());
    if (!got)
      return std::unexpected(got.error());
    if (*got == 0)
      break;
    std::uint64_t h = kFnvOffsetBasis;
    for (std::size_t i = 0; i < *got; ++i)
      h = (h ^ static_cast<unsigned char>(block[i])) * kFnvPrime;
    fingerprint = (fingerprint ^ h) * kFnvPrime;
    if (*got < block.size())
      break;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fingerprint));
  return std::string(hex);
}

// Joins the wall time in nanoseconds and the process id, so processes starting at the same moment
// still differ. The letter, digits and hyphen need no escaping in upload_chunk_target's query.
std::string new_upload_id(const platform::Clock& clock) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wall_now().time_since_epoch())
          .count();
  return "u" + std::to_string(ns < 0 ? 0 : ns) + "-" + std::to_string(::getpid());
}

std::string upload_chunk_target(std::string_view upload_id, std::uint32_t index) {
  return "/upload_chunk?upload_id=" + std::string(upload_id) + "&idx=" + std::to_string(index);
}

// The first number in the brackets is the index to go on from: with total_chunks 8, (3/8) gives 3.
// It must be a valid index, so (8/8) gives 0, as does text without a usable number, and the upload
// then starts from the first chunk.
std::uint32_t resume_index_from_conflict(std::string_view body, std::uint32_t total_chunks) {
  static const auto pattern = platform::Regex::compile(R"(\((\d+)/(\d+)\))");
  if (!pattern)
    return 0;
  const auto m = pattern->match(body);
  if (!m || m->groups.size() < 2 || !m->groups[1])
    return 0;
  // \d also matches other scripts' digits; only ASCII ones make a number here.
  std::uint64_t value = 0;
  for (char c : *m->groups[1]) {
    if (c < '0' || c > '9')
      return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so value fits 32 bits before the next multiplication and a long run
    // of digits cannot wrap the 64-bit sum.
    if (value > UINT32_MAX)
      return 0;
  }
  return value < total_chunks ? static_cast<std::uint32_t>(value) : 0;
}

platform::FormBody process_uploaded_form(const ChunkedUpload& upload, std::string_view upload_id,
                                         std::uint32_t total_chunks) {
  const ProcessRequest& r = *upload.request;
  platform::FormBody form;
  auto add = [&](std::string name, std::string value) {
    form.fields.emplace_back(std::move(name), std::move(value));
  };
  add("upload_id", std::string(upload_id));
  add("total_chunks", std::to_string(total_chunks));
  add("filename", "audio.flac");
  add("skip_summary", r.skip_summary ? "true" : "false");
  if (r.num_speakers != 0)
    add("num_speakers", std::to_string(r.num_speakers));
  if (!upload.profiles.empty())
    add("speaker_profiles", upload.profiles);
  if (!upload.dictionary.empty())
    add("dictionary", upload.dictionary);
  if (r.alt_diarize)
    add("alt_diarize", "true");
  if (r.audio_layout)
    add("audio_layout", *r.audio_layout);
  return form;
}

// Sorts the service's answer: 409 is Incomplete with the index to go on from, 2xx with a text
// call_id is Job, and the rest is Failed. It serves both as the probe before an upload and as the
// closing request after it, so the probe itself may start the job.
ProcessUploadedOutcome post_process_uploaded(const HttpClient& client, const ServiceAccess& access,
                                             std::string_view upload_id, std::uint32_t total_chunks,
                                             const ChunkedUpload& upload) {
  using Kind = ProcessUploadedOutcome::Kind;
  const ProcessRequest& r = *upload.request;
  const platform::HttpHeaders token{{"X-App-Token", access.app_token}};
  if (r.alt_diarize && r.asr_cache) {
    // The service does without the cache when it cannot have it: the answer is not read.
    (void)client.send({"POST",
                       access.base_url + "/upload_asr_cache?upload_id=" + percent_encode(upload_id),
                       token, platform::RawBody{*r.asr_cache}});
  }
  auto answer = client.send({"POST", access.base_url + "/process_uploaded", token,
                             process_uploaded_form(upload, upload_id, total_chunks)});
  if (!answer)
    return {Kind::Failed, {}, 0, transient_failure("process_uploaded failed: " + answer.error())};
  const int status = answer->status;
  if (status == 409) {
    const std::string_view text =
        platform::is_utf8(answer->body) ? std::string_view(answer->body) : std::string_view();
    return {Kind::Incomplete, {}, resume_index_from_conflict(text, total_chunks), {}};
  }
  if (is_2xx(status)) {
    auto body = json::parse(answer->body);
    if (!body)
      return {Kind::Failed, {}, 0, transient_failure("decode failed: " + body.error())};
    const auto it = body->is_object() ? body->find("call_id") : body->end();
    if (!body->is_object() || it == body->end() || !it->is_string())
      return {Kind::Failed, {}, 0, transient_failure(std::string(kNoCallIdText))};
    return {Kind::Job, it->get<std::string>(), 0, {}};
  }
  if (is_transient_status(status))
    return {Kind::Failed,
            {},
            0,
            transient_failure("server status " + platform::format_http_status(status))};
  return {Kind::Failed, {}, 0, final_failure(std::string(kTranscriptionFailedText))};
}

// Consumes flac_path: its name is removed once the file is open and measured, so another try needs
// the file made again. Resume records are keyed by audio_path instead, and one is used only if
// fingerprint, chunk count and size all agree with the new file.
std::expected<std::string, ServerFailure> upload_audio_chunks(const ChunkedUpload& upload,
                                                              const ServiceAccess& access,
                                                              const ServerCallEnv& env) {
  using Kind = ProcessUploadedOutcome::Kind;
  const ProcessRequest& request = *upload.request;
  const platform::Clock& clock = *env.clock;
  const std::string audio_path = request.audio_path.string();
  const auto progress = [&](std::uint64_t sent, std::uint64_t total) {
    report_upload_progress(request.meeting_id, sent, total);
  };
  const platform::KeepAwakeGuard awake = start_keep_awake("upload");

  Fd file(::open(upload.flac_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0)
    return std::unexpected(read_failure(last_error()));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0)
    return std::unexpected(read_failure(last_error()));
  std::error_code ignored;
  fs::remove(upload.flac_path, ignored); // read on through the open descriptor
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint32_t total = chunk_count(size);
  auto hash = file_fingerprint(file.get());
  if (!hash)
    return std::unexpected(read_failure(hash.error()));

  auto made = HttpClient::create({kChunkClientTimeout, platform::RedirectPolicy::None,
                                  config::service_setting(config::Setting::CaFile)});
  if (!made)
    return std::unexpected(transient_failure(made.error()));
  const HttpClient& client = *made;

  std::string upload_id = new_upload_id(clock);
  std::uint32_t start = 0;
  if (auto record = find_upload_resume(audio_path, clock.unix_seconds());
      record && record->hash == *hash && record->total_chunks == total && record->size == size) {
    // A Failed probe is not returned: the upload falls back to the new id and chunk 0.
    auto probe = post_process_uploaded(client, access, record->upload_id, total, upload);
    if (probe.kind == Kind::Job) {
      clear_upload_resume(audio_path);
      progress(total, total);
      return probe.call_id;
    }
    if (probe.kind == Kind::Incomplete) {
      upload_id = record->upload_id;
      start = probe.resume_at;
    }
  }
  // Saved before the first chunk goes out, so a process that dies midway leaves an id to resume
  // with.
  save_upload_resume(
      audio_path, {upload_id, total, *hash, size, static_cast<std::int64_t>(clock.unix_seconds())},
      clock.unix_seconds());

  // The fingerprint left the offset at the end of the file. Start 3 seeks past three full chunks,
  // and widening to 64 bits keeps the product from wrapping.
  if (::lseek(file.get(), static_cast<off_t>(std::uint64_t{start} * kChunkSize), SEEK_SET) < 0)
    return std::unexpected(read_failure(last_error()));
  progress(start, total);
  const auto upload_start = clock.monotonic_now();
  storage::append_app_event("upload_start", {{"total", total}, {"start", start}, {"bytes", size}});

  // One buffer for the whole upload; it moves into each chunk's request and back.
  std::string buffer;
  const platform::HttpHeaders token{{"X-App-Token", access.app_token}};
  for (std::uint32_t i = start; i < total; ++i) {
    buffer.resize(kChunkSize);
    auto got = read_full(file.get(), buffer.data(), buffer.size());
    if (!got)
      return std::unexpected(read_failure(got.error()));
    if (*got == 0)
      break; // the file ended early: the service says what it lacks
    buffer.resize(*got);

    HttpRequest post{"POST", access.base_url + upload_chunk_target(upload_id, i), token,
                     platform::RawBody{std::move(buffer), std::nullopt}};
    const auto chunk_start = clock.monotonic_now();
    std::string last;
    bool stored = false;
    bool permanent = false;
    int attempts = 0;
    // Ends on a 2xx answer, a permanent status or the last attempt. A send that got no answer
    // leaves permanent false and is tried again.
    while (attempts < kChunkAttempts && !stored && !permanent) {
      if (attempts > 0)
        env.pause(std::chrono::seconds(1 << attempts)); // 2, 4, 8, 16 s
      ++attempts;
      auto answer = client.send(post);
      if (!answer) {
        last = "chunk " + chunk_label(i, total) + " failed: " + answer.error();
      } else if (is_2xx(answer->status)) {
        stored = true;
      } else {
        last = "chunk " + chunk_label(i, total) + " status " +
               platform::format_http_status(answer->status);
        permanent = !is_transient_status(answer->status);
      }
    }
    // Taken back only after the last attempt, because each retry sends the same request body.
    buffer = std::move(std::get<platform::RawBody>(post.body).bytes);
    const std::uint64_t ms = millis_since(clock, chunk_start);

    if (stored) {
      storage::append_app_event("upload_chunk",
                                {{"idx", i}, {"total", total}, {"attempts", attempts}, {"ms", ms}});
      progress(i + 1, total);
      continue;
    }
    storage::append_app_event(
        "upload_failed",
        {{"idx", i},
         {"total", total},
         {"attempts", attempts},
         {"ms", ms},
         {"permanent", permanent},
         {"err", std::string(platform::first_code_points(last, kUploadErrorChars))}});
    // A permanent refusal drops the record, so the next call starts with a new id. Otherwise it
    // stays, and the next call's probe finds where to go on.
    if (permanent) {
      clear_upload_resume(audio_path);
      return std::unexpected(final_failure(std::string(kTranscriptionFailedText)));
    }
    // Here i is the number of chunks before this one: a failure at index 3 of 8 reads chunk 4/8
    // with resume 3/8.
    return std::unexpected(transient_failure("chunked upload failed: " + last +
                                             " (resume: " + std::to_string(i) + "/" +
                                             std::to_string(total) + " 到達)"));
  }

  storage::append_app_event("upload_sent",
                            {{"total", total}, {"ms", millis_since(clock, upload_start)}});
  auto done = post_process_uploaded(client, access, upload_id, total, upload);
  switch (done.kind) {
  case Kind::Job:
    clear_upload_resume(audio_path);
    progress(total, total);
    return done.call_id;
  case Kind::Incomplete:
    return std::unexpected(transient_failure(
        "process_uploaded 409 (chunks incomplete: " + std::to_string(done.resume_at) + "/" +
        std::to_string(total) + ")"));
  case Kind::Failed:
    break;
  }
  // After a transient failure the record stays, so the next call can ask for processing again
  // before it sends any chunk.
  if (done.failure.final)
    clear_upload_resume(audio_path);
  return std::unexpected(done.failure);
}

} // namespace tesmera::processing
