#include "storage/backups.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf8.hpp"
#include "recording/audio_names.hpp"
#include "speakers/dictionary_path.hpp"
#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"
#include "storage/meeting_list_writer.hpp"
#include "storage/meeting_paths.hpp"
#include "storage/meetings_read_ahead.hpp"
#include "storage/private_data.hpp"
#include "storage/records_meetings.hpp"
#include "json/json.hpp"

namespace tesmera::storage {
namespace {

constexpr auto kBackupFreshness = std::chrono::seconds(72'000);     // 20 hours
constexpr auto kOrphanMinimumAge = std::chrono::seconds(2'592'000); // 30 days

std::chrono::system_clock::time_point to_system(fs::file_time_type t) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(t));
}

// Byte-for-byte equality of two files; false when either cannot be read.
bool same_content(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto size_a = fs::file_size(a, ec);
  if (ec)
    return false;
  const auto size_b = fs::file_size(b, ec);
  if (ec || size_a != size_b)
    return false;
  const auto bytes_a = read_file_if_present(a);
  const auto bytes_b = read_file_if_present(b);
  return bytes_a && *bytes_a && bytes_b && *bytes_b && **bytes_a == **bytes_b;
}

void back_up(const fs::path& file, const fs::path& backups) {
  const std::string name = platform::to_text_lossy(file.filename().native());
  const fs::path newest = backups / (name + ".1");
  const fs::path middle = backups / (name + ".2");
  const fs::path oldest = backups / (name + ".3");

  std::error_code ec;
  const auto copied_at = fs::last_write_time(newest, ec);
  if (!ec) {
    const auto age = std::chrono::system_clock::now() - to_system(copied_at);
    if (age >= std::chrono::seconds(0) && age < kBackupFreshness)
      return;
    // A file that has not changed since its newest copy gives nothing new: rotating it anyway
    // would, start after start, push the older states that a user restores from out of
    // the three generations.
    if (same_content(file, newest))
      return;
  }

  // Only a copy that will be made is read and checked: a heavy user's list takes a large part
  // of a second to parse, on the thread that serves the window while it starts.
  // A missing file, one that cannot be read and one that is not UTF-8 are passed over quietly.
  const auto text = read_text_file_if_present(file);
  if (!text || !*text)
    return;
  if (!json::parse(**text)) {
    std::cerr << "[data-guard] " << platform::to_text_lossy(file.native())
              << " はJSONとして不正のためバックアップをスキップ" << std::endl;
    return;
  }

  // The new copy is complete on disk before anything is rotated: a copy that fails part-way
  // (a full disk) leaves all three generations as they were.
  const auto modified = fs::last_write_time(file, ec);
  if (ec)
    return;
  (void)write_file_then_rotate(newest, **text, modified, [&] {
    std::error_code rotate_ec;
    fs::rename(middle, oldest, rotate_ec);
    fs::rename(newest, middle, rotate_ec);
  });
}

void add_file_name(std::set<std::string>& keep, std::string_view path) {
  if (const auto name = path_file_name(path))
    keep.insert(platform::to_text_lossy(*name));
}

std::set<std::string> referenced_names(const std::vector<MeetingData>& meetings) {
  std::set<std::string> keep;
  for (const auto& meeting : meetings) {
    // A recording compressed to FLAC (or restored to WAV) keeps its meeting's audio even
    // while the list still names the other form.
    for (const auto& audio : recording::expand_audio_path_variants({meeting.audioPath})) {
      const auto name = path_file_name(audio);
      if (!name)
        continue;
      keep.insert(platform::to_text_lossy(*name));
      const auto stem = file_stem_of(*name);
      if (stem && platform::is_utf8(*stem)) {
        keep.insert(*stem + ".sck-system.f32");
        keep.insert(*stem + ".sck-mic.f32");
      }
    }
    for (const auto* path : {&meeting.transcriptPath, &meeting.summaryPath}) {
      if (*path && !(*path)->empty())
        add_file_name(keep, **path);
    }
    if (meeting.captures) {
      for (const auto& capture : *meeting.captures) {
        if (!capture.path.empty())
          add_file_name(keep, capture.path);
      }
    }
    if (meeting.embeddingsPath) {
      if (const auto name = path_file_name(*meeting.embeddingsPath)) {
        std::string text = platform::to_text_lossy(*name);
        keep.insert(text);
        constexpr std::string_view from = "embeddings_";
        constexpr std::string_view to = "suggestions_";
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size())) {
          text.replace(at, from.size(), to);
        }
        keep.insert(text);
      }
    }
  }
  return keep;
}

bool is_orphan_candidate(std::string_view name) {
  if (name.starts_with("meeting_") && (name.ends_with(".wav") || name.ends_with(".m4a") ||
                                       name.ends_with(".mp3") || name.ends_with(".flac"))) {
    return true;
  }
  if (name.starts_with("converted_") || name.starts_with("upload_") || name.starts_with("cloud_"))
    return true;
  if (name.starts_with("capture_") && (name.ends_with(".jpg") || name.ends_with(".png")))
    return true;
  if (name.ends_with("_clean.wav") || name.ends_with("_boosted.wav"))
    return true;
  return recording::is_capture_spool_name(name);
}

} // namespace

void backup_data_files() {
  protect_data_dir();
  const fs::path data = data_dir();
  const fs::path backups = data / "backups";
  std::error_code ec;
  create_private_directories(backups, ec);
  if (ec)
    return;
  for (const char* name : {"meetings.json", "settings.json", "folders.json"})
    back_up(data / name, backups);
  back_up(speakers::speaker_profiles_path(), backups);
  back_up(speakers::dictionary_path(), backups);
}

namespace {

// The recordings of the output folder that no name of `keep` covers, 30 days old or older.
void sweep_unnamed_recordings(const std::set<std::string>& keep) {
  const auto now = std::chrono::system_clock::now();

  std::error_code ec;
  fs::directory_iterator it(output_dir(), ec);
  if (ec)
    return;
  std::uint64_t count = 0;
  std::uintmax_t bytes = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      break;
    const auto& entry = *it;
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec) || entry_ec)
      continue;
    const std::string name = entry.path().filename().native();
    if (!platform::is_utf8(name) || keep.contains(name) || !is_orphan_candidate(name))
      continue;
    const auto modified = entry.last_write_time(entry_ec);
    if (entry_ec)
      continue;
    const auto written = to_system(modified);
    if (written > now || now - written < kOrphanMinimumAge)
      continue;
    const auto size = entry.file_size(entry_ec);
    if (::unlink(entry.path().c_str()) != 0)
      continue;
    ++count;
    if (!entry_ec)
      bytes += size;
  }
  if (count > 0) {
    char gigabytes[32];
    std::snprintf(gigabytes, sizeof gigabytes, "%.1f", static_cast<double>(bytes) / 1e9);
    std::cerr << "[orphan-sweep] 削除済み議事録の残骸 " << count << "個 (" << gigabytes
              << "GB) を掃除" << std::endl;
  }
}

} // namespace

void sweep_orphan_files() {
  sweep_orphan_temporaries();
  // Only a list that reads cleanly is trusted to say what is an orphan; a broken one is left
  // for the page's load to move aside and report.
  const auto meetings = read_meeting_list();
  if (!meetings || meetings->empty())
    return;
  sweep_unnamed_recordings(referenced_names(*meetings));
}

namespace {

// The sweep runs beside the window. A program that ends meanwhile waits for it rather than
// tear down the list writer that the read-ahead asks while the sweep reads its list; made after
// the writer, so destroyed (and joined) before it.
struct SweepThread {
  std::thread thread;
  ~SweepThread() {
    if (thread.joinable())
      thread.join();
  }
};

} // namespace

void start_orphan_sweep() {
  meeting_list_writer(); // made first, so it outlives the sweep
  static SweepThread sweep;
  if (sweep.thread.joinable())
    sweep.thread.join();
  sweep.thread = std::thread([] {
    try {
      sweep_orphan_temporaries();
      std::optional<std::set<std::string>> keep;
      const bool read_ahead =
          meetings_read_ahead().visit(data_dir() / "meetings.json", [&](const auto& meetings) {
            if (!meetings.empty())
              keep = referenced_names(meetings);
          });
      if (!read_ahead) {
        const auto meetings = read_meeting_list();
        if (meetings && !meetings->empty())
          keep = referenced_names(*meetings);
      }
      if (keep)
        sweep_unnamed_recordings(*keep);
    } catch (const std::exception&) {
      // Out of memory: the next start sweeps again.
    }
  });
}

} // namespace tesmera::storage
