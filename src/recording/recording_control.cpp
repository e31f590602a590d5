/*
 * Starts and stops a meeting recording and turns what a stop finds on disk into a path or a
 * message for the user. A start picks a free file name, rewrites the capture log and launches the
 * recorder with both paths. A stop ends the recorder, appends its summary to that log, then checks
 * the WAV; a damaged one with spools beside it is rebuilt through recover_recording. Two
 * separately locked parts of AppState are shared: the recorder session (running capture and its
 * audio path) and the recording state reported by the page.
 */
#include "recording/recording_control.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <ctime>
#include <system_error>

#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "recording/spool_repair.hpp"
#include "recording/win_recorder.hpp"
#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"

namespace tesmera::recording {

namespace fs = std::filesystem;

namespace {

// The "{}" is the slot that with_slot fills with the repair's own error text.
constexpr const char* kRepairFailedText =
    "録音を保存できませんでした ({})。録音の生データは残っています。ディスクの空きを作ってから、"
    "この議事録の「録音を復元する」を押してください。";
// This text and the next three form two pairs: "empty" for a WAV that exists but is too short,
// "missing" for no WAV at all. Within a pair, classify_mic_failure decides which one is shown.
constexpr const char* kEmptyNoInputText =
    "録音データが空でした。macOS のマイク権限が拒否されている可能性があります。\nシステム設定 > "
    "プライバシーとセキュリティ > マイク > Tesmera をオン (一度オフ→オンで再付与) してください。";
constexpr const char* kEmptyUnexplainedText =
    "録音データが空でした。マイクや入力デバイスの状態を確認してください。";
constexpr const char* kMissingNoInputText =
    "録音データが保存されませんでした。macOS のマイク権限が拒否されている可能性があります。\n"
    "システム設定 > プライバシーとセキュリティ > マイク > Tesmera をオン (一度オフ→オンで再付与) "
    "してください。";
constexpr const char* kMissingUnexplainedText =
    "録音データが保存されませんでした。マイクや入力デバイスの状態を確認してください。";

// Also false when the status call fails for another reason, such as a folder that may not be
// searched, and for a symbolic link whose target is gone, because links are followed.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

// Replaces the whole file with `text`; failures are dropped.
void write_whole(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  (void)storage::write_all(fd, text);
  ::close(fd);
}

std::string with_slot(const char* text, const std::string& value) {
  std::string out = text;
  // `text` must contain "{}": otherwise find gives npos and replace throws std::out_of_range.
  out.replace(out.find("{}"), 2, value);
  return out;
}

// Assembles the bytes by hand so that the result does not depend on the host's byte order: 00 7D
// 00 00 gives 0x7D00, which is 32000.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A header that cannot be trusted to describe the file: a stop that did not finish it.
bool wav_header_bad(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return true;
  std::array<unsigned char, 44> h{};
  std::size_t got = 0;
  // A read may deliver less than asked for, so it is repeated until the header is full. End of
  // file or an error leaves `got` short, which the test after the loop reports as bad.
  while (got < h.size()) {
    const ssize_t n = ::read(fd, h.data() + got, h.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < h.size())
    return true;
  // Accepts only the plain layout with the "data" chunk at offset 36; a WAV with further chunks
  // before its data counts as bad.
  if (std::memcmp(h.data(), "RIFF", 4) != 0 || std::memcmp(h.data() + 8, "WAVE", 4) != 0 ||
      std::memcmp(h.data() + 36, "data", 4) != 0)
    return true;
  // Kept in 64 bits so that adding 44 below cannot wrap for sizes near 4 GiB. A header claiming
  // 32000 bytes needs a file of at least 32044; a longer file passes.
  const std::uint64_t data_size = le32(h.data() + 40);
  if (data_size == 0)
    return true;
  std::error_code ec;
  std::uintmax_t length = fs::file_size(path, ec);
  if (ec)
    length = 0;
  return length < data_size + 44;
}

// Spools count as well as finished audio: they are found again by stem alone, so reusing the stem
// of a leftover spool would attach old sound to the new recording.
bool name_taken(const fs::path& folder, const std::string& stem) {
  for (const std::string_view suffix :
       {std::string_view(".wav"), std::string_view(".flac"), kSystemSpoolSuffix, kMicSpoolSuffix})
    if (path_exists(folder / (stem + std::string(suffix))))
      return true;
  return false;
}

} // namespace

fs::path capture_log_path() {
  return storage::data_dir() / kCaptureLogName;
}

std::string capture_probe_value() {
  const fs::path folder = storage::is_installed_build() ? platform::program_path().parent_path()
                                                        : storage::find_scripts_dir();
  const fs::path probe = folder / "sck_capture";
  if (!path_exists(probe))
    return "None";
  std::string value = "Some(\"";
  // Backslashes and double quotes are escaped so that the path stays one quoted string in the log.
  for (char c : platform::to_text_lossy(probe.native())) {
    if (c == '\\' || c == '"')
      value += '\\';
    value += c;
  }
  return value + "\")";
}

// use_sck tells only whether the helper was found, not whether it is wanted: with audio_source
// "mic" it can still be true.
std::string capture_log_header(std::string_view audio_source) {
  const std::string probe = capture_probe_value();
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string header;
  header += "sck_path: " + probe + "\n";
  header += std::string("use_sck: ") + flag(probe != "None") + "\n";
  header += std::string("use_mic: ") + flag(audio_source == "mic") + "\n";
  header += std::string("is_bundled: ") + flag(storage::is_installed_build()) + "\n";
  header += "audio_source: " + std::string(audio_source) + "\n";
  header += "---\n";
  return header;
}

std::string recording_path_for(std::chrono::system_clock::time_point when) {
  const fs::path folder = storage::output_dir();
  const std::string base = "meeting_" + platform::local_file_stamp(when);
  std::string stem = base;
  // Counts up from 2, so with the base name and "_2" taken the result ends in "_3". Nothing is
  // created here, so the name is not reserved until the recorder writes its file.
  for (int n = 2; name_taken(folder, stem); ++n)
    stem = base + "_" + std::to_string(n);
  return platform::to_text_lossy((folder / (stem + ".wav")).native());
}

MicFailure classify_mic_failure() {
  const auto text = storage::read_text_file_if_present(capture_log_path());
  if (!text || !*text)
    return MicFailure::Unexplained;
  std::string_view tail = **text;
  if (tail.size() > kCaptureLogTailBytes) {
    // With a log of 10000 bytes the search starts at byte 1808, or up to a few bytes later if that
    // falls inside a character.
    std::size_t start = tail.size() - kCaptureLogTailBytes;
    // Never start inside a character: skip its continuation bytes.
    while (start < tail.size() && (static_cast<unsigned char>(tail[start]) & 0xC0) == 0x80)
      ++start;
    tail.remove_prefix(start);
  }
  return tail.find("MIC_NO_INPUT") != std::string_view::npos ? MicFailure::NoInput
                                                             : MicFailure::Unexplained;
}

std::expected<storage::StartRecordingResult, std::string>
start_recording(const std::string& audio_source, shell::AppState& state,
                const platform::Clock& clock) {
  // Held until the return, so starts and stops run strictly one after the other.
  auto session = state.recorder.lock();
  if (session.poisoned())
    return std::unexpected(kRecorderLockFailedText);
  const bool mic_only = audio_source == "mic";
  const std::string audio_path = recording_path_for(clock.wall_now());
  const fs::path log = capture_log_path();
  // The rewrite drops the previous recording's lines, so an old MIC_NO_INPUT cannot be taken as
  // the reason for a later empty recording. It has to come before the recorder starts, which is
  // given the same log.
  write_whole(log, capture_log_header(audio_source));

  if (session->capture) {
    // The running recording ends here; its file is finalised, its summary not logged.
    const std::shared_ptr<WinRecorder> running = std::move(session->capture);
    session->capture.reset();
    (void)stop_windows_recorder(*running);
  }
  auto recorder = start_windows_recorder(audio_path, mic_only, log);
  if (!recorder)
    return std::unexpected(recorder.error());
  // The session takes the capture and its path together, and only once the recorder has really
  // started.
  session->capture = std::move(*recorder);
  session->audio_path = audio_path;
  return storage::StartRecordingResult{audio_path, std::nullopt, "ok"};
}

// The answer is the path of a usable recording, an empty string when no recording was known, or a
// text for the user. The session stays locked throughout, including a repair, so no new recording
// can start meanwhile.
std::expected<std::string, std::string> stop_recording(shell::AppState& state) {
  auto session = state.recorder.lock();
  if (session.poisoned())
    return std::unexpected(kRecorderLockFailedText);
  if (session->capture) {
    const std::shared_ptr<WinRecorder> running = std::move(session->capture);
    session->capture.reset();
    auto summary = stop_windows_recorder(*running);
    if (!summary) {
      // Forgetting the path means that a further stop answers with an empty string, and that
      // recover_recording_command no longer refuses this file as still being recorded.
      session->audio_path.reset();
      return std::unexpected(summary.error());
    }
    // Written before classify_mic_failure may read the log further down, so the summary is part of
    // the tail it searches.
    append_to_existing_file(capture_log_path(), "stop stats: " + *summary + "\n");
  }
  const std::optional<std::string> taken = std::move(session->audio_path);
  // A moved-from optional still holds a value, so it has to be emptied explicitly.
  session->audio_path.reset();
  if (!taken || taken->empty())
    return std::string();
  const std::string& audio_path = *taken;
  const fs::path wav = audio_path;

  // Spools alone do not trigger a repair: if the WAV is long enough and its header is consistent,
  // they are left where they are and the WAV is returned as it stands.
  if (!spool_paths_for(audio_path).empty()) {
    std::error_code ec;
    const std::uintmax_t length = fs::file_size(wav, ec);
    const bool short_file = ec || length < kMinRecordingBytes;
    if (short_file || wav_header_bad(wav)) {
      // The session holds no capture any more at this point, so the repair can skip its wait for
      // files that still grow.
      auto repaired = recover_recording(audio_path, /*check_stable=*/false);
      if (!repaired)
        return std::unexpected(with_slot(kRepairFailedText, repaired.error()));
      return *repaired;
    }
  }

  if (path_exists(wav)) {
    std::error_code ec;
    const std::uintmax_t length = fs::file_size(wav, ec);
    // Exactly 1024 bytes is enough; 1023 is reported as empty.
    if (!ec && length >= kMinRecordingBytes)
      return audio_path;
    return std::unexpected(classify_mic_failure() == MicFailure::NoInput ? kEmptyNoInputText
                                                                         : kEmptyUnexplainedText);
  }
  return std::unexpected(classify_mic_failure() == MicFailure::NoInput ? kMissingNoInputText
                                                                       : kMissingUnexplainedText);
}

std::expected<std::string, std::string> recover_recording_command(const std::string& audio_path,
                                                                  shell::AppState& state) {
  {
    // The lock covers only this comparison. The repair below runs without it, so its stability
    // wait and mixing do not block a start or stop. A poisoned session does not prevent a repair.
    auto session = state.recorder.lock();
    if (!session.poisoned() && session->audio_path) {
      std::error_code ec;
      // Equal text settles the usual case; `equivalent` catches another spelling of the same file,
      // and answers false with `ec` set if it cannot compare.
      if (*session->audio_path == audio_path ||
          fs::equivalent(*session->audio_path, audio_path, ec))
        return std::unexpected(std::string(kStillGrowingText));
    }
  }
  return recover_recording(audio_path, /*check_stable=*/true);
}

std::string recorder_health(shell::AppState& state) {
  // Only tried, never waited for: a start or stop in progress must not hold this answer.
  (void)state.recorder.try_lock();
  return "ok";
}

// Everything that prevents a judgement answers "ok": a poisoned state, no recording under way, or
// a log that is absent or unreadable. Only otherwise is the whole log classified.
std::string recording_system_audio_failed(shell::AppState& state) {
  bool recording = false;
  {
    auto stored = state.recording.lock();
    if (stored.poisoned())
      return "ok";
    recording = stored->recording;
  }
  if (!recording)
    return "ok";
  const auto text = storage::read_text_file_if_present(capture_log_path());
  if (!text || !*text)
    return "ok";
  return classify_system_audio_state(**text);
}

std::expected<void, std::string>
notify_recording_state(const storage::RecordingNotification& payload, shell::AppState& state,
                       const std::function<void(const std::string&)>& emit,
                       const std::function<void()>& clear_suppression) {
  {
    // The lock ends before the callbacks run, so a callback may itself ask for the recording state
    // without deadlock.
    auto stored = state.recording.lock();
    if (stored.poisoned())
      return std::unexpected("状態の更新に失敗しました。");
    *stored = payload;
  }
  if (payload.recording && clear_suppression)
    clear_suppression();
  if (emit) {
    try {
      emit(storage::serialize_recording_notification(payload));
    } catch (...) {
      // An event that cannot be sent does not fail the command.
    }
  }
  return {};
}

std::expected<storage::RecordingNotification, std::string>
get_recording_state(shell::AppState& state) {
  auto stored = state.recording.lock();
  if (stored.poisoned())
    return std::unexpected("状態の取得に失敗しました。");
  // The copy is made while the lock is still held, so the caller never sees a half-written state.
  return *stored;
}

} // namespace tesmera::recording
