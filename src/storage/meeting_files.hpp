// A meeting's files in the output folder: the naming rules that tie a processing run's files
// together, filters over folder listings, and the page's commands that read, save and delete
// them.
//
// The files of one run share a meeting key: "transcript_" + key + ".txt", "embeddings_",
// "suggestions_", "speaker_samples_", "line_times_" + key + ".json" and "asr_cache_" + key +
// ".b64". Summaries, recordings and screenshots have names of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "storage/data_dir.hpp"
#include "json/json.hpp"

namespace tesmera::storage {

// One stretch of a speaker's speech, in seconds from the start of the recording.
struct SpeakerSampleSpan {
  double start = 0.0;
  double end = 0.0;
  std::optional<std::string> text;

  bool operator==(const SpeakerSampleSpan&) const = default;
};

// Speaker label -> that speaker's spans, in file order. The content of the speaker-sample
// file of a run and the answer of read_speaker_samples.
using SpeakerSamples = std::map<std::string, std::vector<SpeakerSampleSpan>>;

// One element of the answer of list_named_participants.
struct NamedParticipantCount {
  std::uint32_t count = 0;
  std::string name;

  bool operator==(const NamedParticipantCount&) const = default;
};

// ---- naming rules -----------------------------------------------------------------------------

// The meeting key of a path: its file stem after "embeddings_", "transcript_", "suggestions_"
// or "speaker_samples_" (tried in that order), when at least one character follows.
std::optional<std::string> derived_file_key(std::string_view path);

// Every file name that belongs with the paths, for those of them that lie directly in the
// output folder: a recording brings itself and its two capture spools, a summary itself, a
// transcript/embeddings/suggestions/speaker-sample path the six files of its run.
std::set<std::string> derived_file_names(const std::vector<std::string>& paths);

// Filters over a folder listing; each looks at the entry's file name only.
bool is_embeddings_file(const std::filesystem::directory_entry& entry);
bool is_suggestions_file(const std::filesystem::directory_entry& entry);
bool is_numbered_transcript_file(const std::filesystem::directory_entry& entry);
bool is_numbered_summary_file(const std::filesystem::directory_entry& entry);
bool is_transcript_text_file(const std::filesystem::directory_entry& entry);
bool is_process_log_name(const std::filesystem::directory_entry& entry);

// The same filters on a bare file name (bytes as the folder listing gives them).
bool is_embeddings_file_name(std::string_view name);
bool is_suggestions_file_name(std::string_view name);
bool is_numbered_transcript_file_name(std::string_view name);
bool is_numbered_summary_file_name(std::string_view name);
bool is_transcript_text_file_name(std::string_view name);
bool is_process_log_file_name(std::string_view name);

// A transcript text file directly in the output folder, as the folder listing found it.
struct TranscriptFile {
  std::filesystem::path path;
  std::chrono::sys_time<std::chrono::nanoseconds> modified; // last write
  std::uintmax_t size = 0;
  // Only regular files (links followed) are read: a FIFO or a device under a transcript's name
  // would block its reader for ever. Other entries are skipped like unreadable files.
  bool regular = false;
};

// The entries of the output folder named like transcript texts (is_transcript_text_file_name)
// whose metadata can be read (links followed), in listing order. Fails only when the folder
// cannot be listed.
std::expected<std::vector<TranscriptFile>, std::error_code> list_transcript_files();

// Largest transcript any reader of the whole output folder reads, in bytes.
inline constexpr std::uintmax_t kMaxTranscriptBytes = 400'000;

// ---- page files ------------------------------------------------------------------------------

// Why a file the page named could not be read: the refusal text (kOutsideDataDirText) when it
// lies outside the output folder, else the system's error (no such file, not a regular file,
// illegal_byte_sequence for bytes that are not UTF-8...).
struct OutputFileError {
  std::string refusal; // empty unless refused
  std::error_code error;
};

// The whole UTF-8 text of a file the page named, read only when it resolves inside the output
// folder (resolve_inside_output_dir) and opened beneath it.
std::expected<std::string, OutputFileError> read_output_text_file(std::string_view path);
// The same with the output folder's roots (output_roots) looked up once for many files.
std::expected<std::string, OutputFileError>
read_output_text_file(std::string_view path, const std::vector<std::filesystem::path>& roots);
// The same without the check that the bytes are UTF-8, for a reader that checks only what it
// uses.
std::expected<std::string, OutputFileError>
read_output_file_bytes(std::string_view path, const std::vector<std::filesystem::path>& roots);

// Reads many files the page named, one after another (a search over every transcript), each
// with the outcome read_output_file_bytes gives. The output folders are resolved and opened
// once: a path naming a file directly in one of them (the folder as written or as resolved)
// that is no link is looked up by its name beneath the open folder, in two system calls where
// the full check takes a dozen. Any other path takes read_output_file_bytes's way. Every file
// is read into one buffer the reader keeps, so a search does not allocate (and free) a
// transcript's worth of memory per file.
class OutputFileReader {
public:
  OutputFileReader();
  // The file's bytes, valid until the next read.
  std::expected<std::string_view, OutputFileError> read(std::string_view path);

private:
  struct Folder {
    std::vector<std::vector<std::string>> spellings; // components, as given and resolved
    FolderFd fd;
  };
  std::vector<std::filesystem::path> roots_;
  std::vector<Folder> folders_;
  std::string buffer_;
};

// ---- commands ---------------------------------------------------------------------------------
//
// read_transcript, save_transcript, save_summary, read_line_times and read_speaker_samples
// only touch files that resolve inside the output folder (resolve_inside_output_dir); anything
// else is refused with kOutsideDataDirText before a byte is read or written.

// "ファイルの読み込みに失敗しました。"
std::expected<std::string, std::string> read_transcript(const std::string& path);
// One piece of a transcript: `text` is the UTF-8 text of the bytes from the asked offset to
// `next` (at most the asked number, cut back to a whole character unless the file ends there),
// `size` the file's length in bytes when it was opened. A reader goes on from `next` until it
// reaches `size`, so that no single answer carries a whole transcript of several megabytes.
// `stamp` names the version of the file the piece came from (its device, inode, size and change
// times): a file saved again between two pieces, also with the same length, answers another
// stamp, and the reader starts again instead of joining pieces of two texts.
struct TranscriptPart {
  std::string text;
  std::uint64_t next = 0;
  std::uint64_t size = 0;
  std::string stamp;
};

// Smallest piece read_transcript_part reads: the longest UTF-8 character.
inline constexpr std::uint32_t kMinTranscriptPartBytes = 4;

// read_transcript in pieces of at most `max_bytes` (no fewer than kMinTranscriptPartBytes),
// from byte `offset`; only `size` (and empty text) at or past the end. Fails like
// read_transcript, also for bytes that are not UTF-8 or an offset inside a character.
std::expected<TranscriptPart, std::string>
read_transcript_part(const std::string& path, std::uint64_t offset, std::uint32_t max_bytes);
// "文字起こしの保存に失敗しました。"; the file is replaced atomically.
std::expected<void, std::string> save_transcript(const std::string& path,
                                                 const std::string& content);
// "要約の保存に失敗しました。"; the file is replaced atomically.
std::expected<void, std::string> save_summary(const std::string& path, const std::string& content);

// Whether the path's metadata can be read (links followed; folders count). Not confined: the
// page tests imported recordings, which stay wherever the user chose them.
bool file_exists(const std::string& path);

// The line times beside a transcript named "transcript_" + key + ".txt": null for another
// name (before any other check) or a missing/unreadable file; "行の時刻の読み込みに失敗しました
// ({})" when the file is not an array of numbers.
std::expected<std::optional<std::vector<double>>, std::string>
read_line_times(const std::string& transcript_path);

// The speaker samples beside the embeddings file, else beside the transcript; {} when
// neither reads. Never fails: a candidate outside the output folder counts as absent.
std::expected<SpeakerSamples, std::string>
read_speaker_samples(const std::optional<std::string>& embeddings_path,
                     const std::optional<std::string>& transcript_path);

// The newest 300 transcripts of the output folder (files over 400,000 bytes skipped), newest
// first. Fails only when the output folder cannot be listed.
std::expected<std::vector<std::string>, std::string> read_all_transcripts();

// Participant names in use over all meetings, by count then name. Never fails: a meeting
// list that cannot be read counts as empty (read through load_meetings, which moves a corrupt
// one aside).
std::vector<NamedParticipantCount> list_named_participants();

// Deletes the screenshots named "capture_*.jpg|.png" directly in the output folder; other
// paths are ignored. One "画面キャプチャを削除できませんでした ({})" per failure.
std::expected<std::uint32_t, std::string>
delete_capture_files(const std::vector<std::string>& paths);

} // namespace tesmera::storage

template <> struct tesmera::json::Record<tesmera::storage::SpeakerSampleSpan> {
  using T = tesmera::storage::SpeakerSampleSpan;
  static constexpr std::string_view name = "SpeakerSampleSpan";
  static constexpr auto fields = std::make_tuple(
      required("start", &T::start), required("end", &T::end), optional("text", &T::text, true));
};

template <> struct tesmera::json::Record<tesmera::storage::TranscriptPart> {
  using T = tesmera::storage::TranscriptPart;
  static constexpr std::string_view name = "TranscriptPart";
  static constexpr auto fields =
      std::make_tuple(required("text", &T::text), required("next", &T::next),
                      required("size", &T::size), required("stamp", &T::stamp));
};

// Written as a map with sorted keys, which is this declaration order.
template <> struct tesmera::json::Record<tesmera::storage::NamedParticipantCount> {
  using T = tesmera::storage::NamedParticipantCount;
  static constexpr std::string_view name = "NamedParticipantCount";
  static constexpr auto fields =
      std::make_tuple(required("count", &T::count), required("name", &T::name));
};
