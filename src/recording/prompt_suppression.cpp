/*
 * Keeps meeting prompts silenced until a set time, tracks restarts made to recover the microphone,
 * and resets the microphone permission through tccutil. The suppression lives in process-wide
 * variables that answer queries, with a file copy that is read back at start-up. The restart
 * record is instead read from its file on each use, apart from the answer whether this launch was
 * such a restart, which is fixed once per process. Start-up has to fix that answer before the page
 * takes the notice, because taking it clears the flag the answer depends on.
 */
#include "recording/prompt_suppression.hpp"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "platform/diagnostics.hpp"
#include "platform/utf8.hpp"
#include "shell/managed_state.hpp"
#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"
#include "storage/event_log.hpp"

namespace tesmera::recording {
namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> g_suppressed_until{0};
// Written to the file with the end time; read by nothing else.
shell::Poisonable<std::optional<std::string>> g_suppression_status;
// -1: not yet fixed; 0 or 1 afterwards, for the life of the process.
std::atomic<int> g_mic_restart_launch{-1};

fs::path suppress_path() {
  return storage::data_dir() / kSuppressFileName;
}
fs::path self_restart_path() {
  return storage::data_dir() / kSelfRestartFileName;
}

void remove_ignoring_failure(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void set_status(std::optional<std::string> status) {
  auto guard = g_suppression_status.lock();
  // After poisoning, the status is neither changed nor read; the end time is a separate atomic, so
  // suppression itself goes on working.
  if (!guard.poisoned())
    *guard = std::move(status);
}

std::optional<std::string> read_status() {
  auto guard = g_suppression_status.lock();
  if (guard.poisoned())
    return std::nullopt;
  return *guard;
}

std::optional<storage::SuppressionRecord> read_suppression_record() {
  auto text = storage::read_text_file_if_present(suppress_path());
  if (!text || !*text)
    return std::nullopt;
  auto record = storage::parse_suppression_record(**text);
  if (!record)
    return std::nullopt;
  return *record;
}

// The record without its notice and object, "at" kept.
storage::SelfRestartRecord noticed(const storage::SelfRestartRecord& record) {
  // Keeping "at" lets can_self_restart_for_mic go on counting the guard time after the notice has
  // been consumed.
  return {record.at, false, std::nullopt};
}

bool within_guard(const storage::SelfRestartRecord& record, std::uint64_t now) {
  // The first test prevents unsigned wrap-around: a record dated ahead of the clock counts as
  // outside the window. Exactly 600 s still counts as inside.
  return now >= record.at && now - record.at <= kSelfRestartGuardSeconds;
}

} // namespace

// ---- prompt suppression ---------------------------------------------------------------------

void restore_prompt_suppression(const platform::Clock& clock) {
  g_mic_restart_launch.store(was_mic_restart_launch(clock) ? 1 : 0);
  const auto record = read_suppression_record();
  if (!record)
    return;
  const std::uint64_t now = clock.unix_seconds();
  // An end equal to now counts as passed, matching the strict comparison in prompts_suppressed.
  if (record->until > now) {
    // The cap limits the effect of a far-off end, for example after the clock was set back: an end
    // three days ahead is restored as 24 hours from now.
    g_suppressed_until.store(std::min(record->until, now + kMaxRestoredSuppressSeconds));
    set_status(record->status);
    return;
  }
  remove_ignoring_failure(suppress_path());
}

void micwatch_suppress(std::uint32_t minutes, const std::optional<std::string>& status,
                       const platform::Clock& clock) {
  if (minutes == 0) {
    clear_prompt_suppression();
    storage::append_micwatch_event("prompts_resumed", json::Value::object());
    return;
  }
  // A request for 2000 minutes becomes 1440, that is 86,400 s; the product is formed in 64 bits.
  const std::uint32_t m = std::min(minutes, kMaxSuppressMinutes);
  g_suppressed_until.exchange(clock.unix_seconds() + std::uint64_t{m} * 60);
  set_status(status);
  // Built after both shared values are set, so the file gets the end and status now held in
  // memory.
  const storage::SuppressionRecord record{g_suppressed_until.load(), read_status()};
  // A failed write only costs the suppression's survival of a restart.
  (void)storage::write_file_atomic(suppress_path(), storage::serialize_suppression_record(record));
  json::Value detail = json::Value::object();
  // The log gets the capped number of minutes, not the requested one.
  detail["minutes"] = m;
  detail["status"] = status ? json::Value(*status) : json::Value(nullptr);
  storage::append_micwatch_event("prompts_suppressed", std::move(detail));
}

void clear_prompt_suppression() {
  g_suppressed_until.exchange(0);
  set_status(std::nullopt);
  remove_ignoring_failure(suppress_path());
}

std::uint64_t suppressed_until() {
  return g_suppressed_until.load();
}

bool prompts_suppressed(std::uint64_t now_secs) {
  // An end of 0 makes this false for any time, so no separate "not set" state is needed.
  return now_secs < g_suppressed_until.load();
}

// ---- self-restart record --------------------------------------------------------------------

std::optional<storage::SelfRestartRecord> read_self_restart_record() {
  auto text = storage::read_text_file_if_present(self_restart_path());
  if (!text || !*text)
    return std::nullopt;
  auto record = storage::parse_self_restart_record(**text);
  if (!record)
    return std::nullopt;
  return *record;
}

std::expected<void, std::string>
write_self_restart_record(const storage::SelfRestartRecord& record) {
  auto written = storage::write_file_atomic(self_restart_path(),
                                            storage::serialize_self_restart_record(record));
  if (!written)
    return std::unexpected(storage::io_error_text(written.error()));
  return {};
}

bool was_mic_restart_launch(const platform::Clock& clock) {
  const auto record = read_self_restart_record();
  // Reads without consuming the notice, so asking does not affect a later take_mic_restart_notice.
  return record && record->notice_pending && within_guard(*record, clock.unix_seconds());
}

bool mic_restart_launch(const platform::Clock& clock) {
  int value = g_mic_restart_launch.load();
  if (value < 0) {
    int unset = -1;
    const int computed = was_mic_restart_launch(clock) ? 1 : 0;
    // If another thread fixed the value first, the exchange fails and puts that thread's value
    // into `unset`, so concurrent first callers all return the same answer.
    value = g_mic_restart_launch.compare_exchange_strong(unset, computed) ? computed : unset;
  }
  return value == 1;
}

storage::MicRestartNotice take_mic_restart_notice(const platform::Clock& clock) {
  const auto record = read_self_restart_record();
  if (!record || !record->notice_pending)
    return {false, std::nullopt};
  // The notice is marked as taken before its age is checked, so an expired one is dropped from the
  // file too. The object to hand over comes from the copy already read. A failed write is ignored,
  // and the notice then stays in the file for a later call.
  const std::uint64_t now = clock.unix_seconds();
  (void)write_self_restart_record(noticed(*record));
  if (within_guard(*record, now))
    return {true, record->pending};
  return {false, std::nullopt};
}

std::expected<void, std::string> clear_mic_restart_notice() {
  const auto record = read_self_restart_record();
  // With no notice and no object left there is nothing to change, so the file is not rewritten.
  if (!record || (!record->notice_pending && !record->pending))
    return {};
  return write_self_restart_record(noticed(*record));
}

bool can_self_restart_for_mic(const platform::Clock& clock) {
  const auto record = read_self_restart_record();
  if (!record)
    return true;
  const std::uint64_t now = clock.unix_seconds();
  // Here exactly 600 s is already enough: a record at 1000 blocks until 1599 and allows a restart
  // from 1600.
  if (now >= record->at)
    return now - record->at >= kSelfRestartGuardSeconds;
  // The clock is behind the record. A step back of one hour (3600 s) still blocks, while 3601 s or
  // more allows a restart, so a record dated far ahead cannot block it for long.
  return record->at - now >= kClockMovedBackSeconds;
}

std::expected<void, std::string>
mark_self_restart_for_mic(const std::optional<json::Value>& pending, const platform::Clock& clock) {
  storage::SelfRestartRecord record{clock.unix_seconds(), true, std::nullopt};
  // A value that is not an object is left out, but the notice is still marked as pending.
  if (pending && pending->is_object())
    record.pending = *pending;
  return write_self_restart_record(record);
}

// ---- microphone permission ------------------------------------------------------------------

std::expected<std::string, std::string>
reset_microphone_permission(bool installed_build, platform::ProcessLauncher& launcher) {
  if (!installed_build) {
    platform::diagnostic_line("mic", "dev ビルドなので許可の初期化 (tccutil reset) はしない");
    return std::string("dev: skipped");
  }
  const platform::ChildCommand command{
      "tccutil", {"reset", "Microphone", kPermissionBundleId}, true, true};
  auto ran = platform::run_to_end(launcher, command);
  // Separates a command that could not be run from one that ran and returned a non-zero code,
  // whose error output is passed on below.
  if (!ran)
    return std::unexpected("tccutil の実行に失敗しました: " + ran.error());
  if (ran->exit_code != 0)
    return std::unexpected("tccutil reset に失敗しました: " + platform::to_text_lossy(ran->err));
  return "マイク権限の TCC エントリを初期化しました (" + std::string(kPermissionBundleId) +
         ")。\n次回の録音時に macOS の許可ダイアログが表示されます。";
}

namespace detail {

// Resets only the values in memory. Files in the data folder stay, so the next mic_restart_launch
// computes its answer from the record on disk.
void reset_prompt_suppression_for_tests() {
  g_suppressed_until.store(0);
  set_status(std::nullopt);
  g_mic_restart_launch.store(-1);
}

std::optional<std::string> suppression_status_for_tests() {
  return read_status();
}

} // namespace detail

} // namespace tesmera::recording
