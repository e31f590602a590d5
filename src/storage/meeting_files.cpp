/*
 * Names, reads, saves, lists and deletes the files that belong to meetings. A meeting's files are
 * tied together by a key, the part of a file stem after a known prefix, from which the names of
 * its sibling files are rebuilt. The reading and saving commands first resolve a page path against
 * the output roots and then open it through the same roots. A failed read carries either a refusal
 * text, for a path outside the roots, or a system error; the commands pass the first on and turn
 * the second into null, an empty answer or a fixed text.
 */
#include "storage/meeting_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <unordered_map>

#include "platform/utf8.hpp"
#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"
#include "storage/meeting_paths.hpp"
#include "storage/records_meetings.hpp"

namespace tesmera::storage {
namespace {

constexpr std::string_view kReadFailedText = "ファイルの読み込みに失敗しました。";
constexpr std::string_view kTranscriptSaveFailedText = "文字起こしの保存に失敗しました。";
constexpr std::string_view kSummarySaveFailedText = "要約の保存に失敗しました。";

// Applied after sorting but before oversized and unreadable files are skipped, so
// read_all_transcripts can return fewer texts than this even when more transcripts exist.
constexpr std::size_t kMaxTranscripts = 300;

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

std::string entry_name(const fs::directory_entry& entry) {
  return entry.path().filename().native();
}

// Looks at one character only: "transcript_1abc" passes, "transcript_x" does not. The size test
// comes first so that the index stays inside the name.
bool digit_after(std::string_view name, std::string_view prefix) {
  return name.size() > prefix.size() && name.starts_with(prefix) && name[prefix.size()] >= '0' &&
         name[prefix.size()] <= '9';
}

// The file's whole content when it exists and is UTF-8 text.
std::optional<std::string> read_utf8_file(const fs::path& path) {
  auto text = read_text_file_if_present(path);
  if (!text || !*text)
    return std::nullopt;
  return std::move(**text);
}

// A file the page named, read only when it resolves inside the output folder: the refusal
// text, or the content (nullopt when missing, unreadable, not a regular file or not UTF-8).
std::expected<std::optional<std::string>, std::string> read_page_file(std::string_view path) {
  auto text = read_output_text_file(path);
  if (text)
    return std::optional<std::string>{std::move(*text)};
  // A non-empty refusal is what marks a path outside the roots. Any other error becomes an empty
  // optional, which leaves each caller to decide: read_transcript reports it, read_line_times
  // answers null.
  if (!text.error().refusal.empty())
    return std::unexpected(std::move(text.error().refusal));
  return std::optional<std::string>{};
}

// The path is resolved before any folder is created, so a refused path creates nothing. The parent
// is then opened through the roots, and the write gets that descriptor and a bare file name
// instead of walking the path again. A refusal keeps the resolver's own text; each later step
// reports `failure`.
std::expected<void, std::string> save_text(const std::string& path, const std::string& content,
                                           std::string_view failure) {
  const auto roots = output_roots();
  auto target = resolve_inside_roots(path, roots);
  if (!target)
    return std::unexpected(target.error());
  std::error_code ec;
  create_private_directories(target->parent_path(), ec);
  if (ec)
    return fail(failure);
  auto folder = open_inside_roots(target->parent_path(), roots, O_RDONLY | O_DIRECTORY);
  if (!folder)
    return fail(failure);
  const FolderFd guard(*folder);
  if (!write_file_atomic_at(guard.get(), target->filename().native(), content))
    return fail(failure);
  return {};
}

} // namespace

// ---- naming rules -----------------------------------------------------------------------------

namespace {

// The meeting key of a file name (derived_file_key of a path whose file name it is).
std::optional<std::string> key_of_name(std::string_view name) {
  const auto stem = file_stem_of(name);
  if (!stem || !platform::is_utf8(*stem))
    return std::nullopt;
  for (std::string_view prefix :
       {"embeddings_", "transcript_", "suggestions_", "speaker_samples_"}) {
    // "transcript_7.txt" gives "7". A stem that is only the prefix has no key, because an empty
    // one would tie unrelated files together. No prefix in the list begins another, so their order
    // doesn't matter.
    if (stem->size() > prefix.size() && stem->starts_with(prefix))
      return stem->substr(prefix.size());
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> derived_file_key(std::string_view path) {
  const auto name = path_file_name(path);
  return name ? key_of_name(*name) : std::nullopt;
}

std::set<std::string> derived_file_names(const std::vector<std::string>& paths) {
  // Taken apart once each: a deletion passes every other meeting's paths (tens of thousands).
  const std::vector<std::string> out = path_components(output_dir().native());
  std::set<std::string> names;
  for (const auto& path : paths) {
    // Directly in the output folder (lies_directly_in), with a file name (path_file_name).
    const std::vector<std::string> parts = path_components(path);
    // The four-iterator form of std::equal also compares lengths, so the file must lie exactly one
    // level down: with /a/out as the folder, /a/out/x.wav passes, /a/out/sub/x.wav and /a/x.wav do
    // not. The size test keeps end() - 1 valid.
    if (parts.size() < 2 || !std::equal(parts.begin(), parts.end() - 1, out.begin(), out.end()))
      continue;
    const std::string& name = parts.back();
    if (name == "/" || name == "." || name == ".." || !platform::is_utf8(name))
      continue;

    const std::string_view n = name;
    // These names bring their two raw companions along: "meeting_7.wav" adds itself,
    // "meeting_7.sck-system.f32" and "meeting_7.sck-mic.f32". Whether the files exist is not
    // looked at, and the set absorbs repetitions.
    if (n.starts_with("meeting_") || n.starts_with("cloud_") || n.starts_with("converted_") ||
        n.starts_with("upload_")) {
      names.insert(name);
      if (const auto stem = file_stem_of(n)) {
        names.insert(*stem + ".sck-system.f32");
        names.insert(*stem + ".sck-mic.f32");
      }
    } else if (n.starts_with("summary_") && n.ends_with(".txt")) {
      // A summary stands for itself only, since key_of_name doesn't know its prefix.
      names.insert(name);
    } else if (const auto key = key_of_name(n)) {
      // Any one of the four keyed names yields all six siblings: "embeddings_7.json" adds
      // "transcript_7.txt", "asr_cache_7.b64" and the four .json names with key 7. A path that
      // begins with "line_times_" or "asr_cache_" adds nothing, as those prefixes carry no key in
      // key_of_name.
      for (const char* prefix : {"transcript_", "embeddings_", "line_times_", "suggestions_",
                                 "speaker_samples_", "asr_cache_"}) {
        const std::string_view ext = std::string_view(prefix) == "transcript_"  ? ".txt"
                                     : std::string_view(prefix) == "asr_cache_" ? ".b64"
                                                                                : ".json";
        names.insert(prefix + *key + std::string(ext));
      }
    }
  }
  return names;
}

bool is_embeddings_file_name(std::string_view name) {
  return platform::is_utf8(name) && name.starts_with("embeddings_");
}
bool is_suggestions_file_name(std::string_view name) {
  return platform::is_utf8(name) && name.starts_with("suggestions_");
}
bool is_numbered_transcript_file_name(std::string_view name) {
  return platform::is_utf8(name) && digit_after(name, "transcript_");
}
bool is_numbered_summary_file_name(std::string_view name) {
  return platform::is_utf8(name) && digit_after(name, "summary_");
}
bool is_transcript_text_file_name(std::string_view name) {
  // Replacing ill-formed bytes cannot change an ASCII prefix or suffix, so the bytes decide.
  return name.size() >= 15 && name.starts_with("transcript_") && name.ends_with(".txt");
}
bool is_process_log_file_name(std::string_view name) {
  return name.starts_with("process_");
}

bool is_embeddings_file(const fs::directory_entry& e) {
  return is_embeddings_file_name(entry_name(e));
}
bool is_suggestions_file(const fs::directory_entry& e) {
  return is_suggestions_file_name(entry_name(e));
}
bool is_numbered_transcript_file(const fs::directory_entry& e) {
  return is_numbered_transcript_file_name(entry_name(e));
}
bool is_numbered_summary_file(const fs::directory_entry& e) {
  return is_numbered_summary_file_name(entry_name(e));
}
bool is_transcript_text_file(const fs::directory_entry& e) {
  return is_transcript_text_file_name(entry_name(e));
}
bool is_process_log_name(const fs::directory_entry& e) {
  return is_process_log_file_name(entry_name(e));
}

// ---- page files ------------------------------------------------------------------------------

std::expected<std::string, OutputFileError> read_output_text_file(std::string_view path) {
  return read_output_text_file(path, output_roots());
}

std::expected<std::string, OutputFileError>
read_output_text_file(std::string_view path, const std::vector<fs::path>& roots) {
  auto bytes = read_output_file_bytes(path, roots);
  // Ill-formed text gets an empty refusal and an error code, so callers treat it like an
  // unreadable file, not like a refused path.
  if (bytes && !platform::is_utf8(*bytes))
    return std::unexpected(
        OutputFileError{{}, std::make_error_code(std::errc::illegal_byte_sequence)});
  return bytes;
}

std::expected<std::string, OutputFileError>
read_output_file_bytes(std::string_view path, const std::vector<fs::path>& roots) {
  auto source = resolve_inside_roots(path, roots);
  if (!source)
    return std::unexpected(OutputFileError{source.error(), {}});
  // Leaves the refusal empty, which is how callers tell a system error from a path outside the
  // roots.
  const auto failed = [](std::error_code ec) { return std::unexpected(OutputFileError{{}, ec}); };
  // Checked before opening, so that a device or a pipe is never opened at all.
  struct stat st {};
  if (::stat(source->c_str(), &st) != 0)
    return failed(std::error_code(errno, std::generic_category()));
  if (!S_ISREG(st.st_mode))
    return failed(std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory
                                                           : std::errc::invalid_argument));
  // The file may have been replaced since the stat above. O_NONBLOCK keeps the open from waiting
  // for a writer if a pipe now stands there, and O_NOCTTY keeps a terminal from becoming the
  // controlling one.
  auto fd = open_inside_roots(*source, roots, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd)
    return failed(fd.error());
  auto bytes = read_open_file(*fd);
  ::close(*fd);
  if (!bytes)
    return failed(bytes.error());
  return std::move(*bytes);
}

// Opens each root once and remembers how it can be written, as given and with links resolved, so
// that read() can match a parent folder by comparing components. A root that can't be opened gets
// no entry in folders_ but stays in roots_, where the full check still considers it.
OutputFileReader::OutputFileReader() : roots_(output_roots()) {
  for (const fs::path& root : roots_) {
    // An O_PATH descriptor can't be read from, but it is enough as the base for fstatat and
    // openat.
    const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      continue;
    Folder folder{{}, FolderFd(fd)};
    std::error_code ec;
    folder.spellings.push_back(path_components(fs::absolute(root, ec).native()));
    const fs::path resolved = fs::canonical(root, ec);
    if (!ec)
      folder.spellings.push_back(path_components(resolved.native()));
    folders_.push_back(std::move(folder));
  }
}

// Takes a short way for a file lying directly in a root and leaves every other path to
// read_output_file_bytes. The view points into buffer_, so it holds only until the next read() or
// the end of the reader. The bytes are not checked for UTF-8.
std::expected<std::string_view, OutputFileError> OutputFileReader::read(std::string_view path) {
  const auto failed = [](int error) {
    return std::unexpected(OutputFileError{{}, std::error_code(error, std::generic_category())});
  };
  const auto name = path_file_name(path);
  auto parts = path_components(path);
  // A NUL would cut the name short at c_str(), and ".." would make a comparison of components
  // misleading, so both go to the full check.
  if (name && path.find('\0') == std::string_view::npos &&
      std::find(parts.begin(), parts.end(), "..") == parts.end()) {
    parts.pop_back();
    for (const Folder& folder : folders_) {
      if (std::find(folder.spellings.begin(), folder.spellings.end(), parts) ==
          folder.spellings.end())
        continue;
      // Looked at before opening, as the full check does: opening a device can have effects.
      struct stat st {};
      // Once the folder matches, an error is final: a missing file answers ENOENT at once, without
      // the full check.
      if (::fstatat(folder.fd.get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(errno);
      if (S_ISLNK(st.st_mode))
        break; // where it leads is for the full check to judge
      if (!S_ISREG(st.st_mode))
        return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
      // O_NOFOLLOW covers the gap after fstatat: if the entry has become a link by now, the open
      // fails with ELOOP instead of following it.
      const int fd = ::openat(folder.fd.get(), name->c_str(),
                              O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) {
        if (errno == ELOOP)
          break; // became a link in between
        return failed(errno);
      }
      const std::error_code ec = read_open_file(fd, buffer_);
      ::close(fd);
      if (ec)
        return std::unexpected(OutputFileError{{}, ec});
      return buffer_;
    }
  }
  auto bytes = read_output_file_bytes(path, roots_);
  if (!bytes)
    return std::unexpected(std::move(bytes.error()));
  buffer_ = std::move(*bytes);
  return buffer_;
}

// ---- commands ---------------------------------------------------------------------------------

std::expected<std::string, std::string> read_transcript(const std::string& path) {
  auto text = read_page_file(path);
  if (!text)
    return std::unexpected(text.error());
  if (!*text)
    return fail(kReadFailedText);
  return std::move(**text);
}

// Reads one slice of a transcript. The caller passes `next` back as the following offset until it
// equals `size`, and can compare `stamp` between parts to notice that the file has changed.
std::expected<TranscriptPart, std::string>
read_transcript_part(const std::string& path, std::uint64_t offset, std::uint32_t max_bytes) {
  const auto roots = output_roots();
  auto source = resolve_inside_roots(path, roots);
  if (!source)
    return std::unexpected(source.error());
  auto fd = open_inside_roots(*source, roots, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd)
    return fail(kReadFailedText);
  struct stat st {};
  // Taken from the descriptor and not the path, so size, stamp and bytes describe the same file
  // even if a save replaces the path meanwhile.
  if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(*fd);
    return fail(kReadFailedText);
  }
  TranscriptPart part;
  part.size = static_cast<std::uint64_t>(st.st_size);
  part.stamp = stamp_text(stamp_of(st));
  // An offset past the end is pulled back to the size, which gives an empty text and keeps the
  // subtraction below from wrapping.
  part.next = std::min(offset, part.size);
  // The floor matters for progress: a limit of 2 bytes before a three-byte character would be cut
  // to nothing below, and next would never move.
  const std::uint64_t want =
      std::min<std::uint64_t>(std::max(max_bytes, kMinTranscriptPartBytes), part.size - part.next);
  std::string bytes(want, '\0');
  std::size_t got = 0;
  while (got < want) {
    // pread may deliver less than asked, so the loop goes on from what it has; a call interrupted
    // by a signal is repeated.
    const ssize_t n =
        ::pread(*fd, bytes.data() + got, want - got, static_cast<off_t>(part.next + got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  ::close(*fd);
  if (got < want)
    return fail(kReadFailedText); // shortened while read: the reader starts again
  // Cut back to the last whole character unless the file ends here.
  std::size_t end = got;
  // Steps back over continuation bytes to the last lead byte and drops that character if it runs
  // past the end. With two three-byte characters and 4 bytes read, the lead byte at index 3 needs
  // bytes up to 6, so end becomes 3 and the next part starts on it. With 3 bytes read, the first
  // character is whole and end stays. A byte that can't lead a character gives length 0 and is
  // left for the UTF-8 test.
  if (part.next + got < part.size) {
    std::size_t lead = end;
    while (lead > 0 && end - lead < 4 &&
           (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80)
      --lead;
    if (lead > 0) {
      const auto c = static_cast<unsigned char>(bytes[lead - 1]);
      const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
      if (length > 0 && lead - 1 + length > end)
        end = lead - 1;
    }
  }
  bytes.resize(end);
  // Also fails when a non-empty part begins in the middle of a character, so offsets should come
  // from an earlier part's next.
  if (!platform::is_utf8(bytes))
    return fail(kReadFailedText);
  part.next += end;
  part.text = std::move(bytes);
  return part;
}

std::expected<void, std::string> save_transcript(const std::string& path,
                                                 const std::string& content) {
  return save_text(path, content, kTranscriptSaveFailedText);
}

std::expected<void, std::string> save_summary(const std::string& path, const std::string& content) {
  return save_text(path, content, kSummarySaveFailedText);
}

bool file_exists(const std::string& path) {
  // A NUL byte would cut the path short and answer for another file.
  if (path.empty() || path.find('\0') != std::string::npos)
    return false;
  std::error_code ec;
  // Links are followed and every file type counts: a directory exists, a link to nothing does not.
  const auto status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

std::expected<std::optional<std::vector<double>>, std::string>
read_line_times(const std::string& transcript_path) {
  // Only a transcript has line times: any other name answers null before anything is checked.
  constexpr std::string_view prefix = "transcript_";
  constexpr std::string_view suffix = ".txt";
  const auto name = path_file_name(transcript_path);
  // The length test keeps prefix and suffix from overlapping and the subtraction for the key from
  // wrapping; "transcript_.txt" is the shortest name accepted and has an empty key.
  if (!name || !platform::is_utf8(*name) || name->size() < prefix.size() + suffix.size() ||
      !name->starts_with(prefix) || !name->ends_with(suffix)) {
    return std::nullopt;
  }
  if (auto inside = resolve_inside_output_dir(transcript_path); !inside)
    return std::unexpected(inside.error());

  const std::string key = name->substr(prefix.size(), name->size() - prefix.size() - suffix.size());
  // /out/transcript_7.txt leads to /out/line_times_7.json, which read_page_file checks again as a
  // path of its own. A missing file answers null, but one that doesn't parse is an error.
  const fs::path line_times = path_folder(transcript_path) / ("line_times_" + key + ".json");
  const auto text = read_page_file(line_times.native());
  if (!text)
    return std::unexpected(text.error());
  if (!*text)
    return std::nullopt;
  auto times = json::read<std::vector<double>>(**text);
  if (!times)
    return std::unexpected("行の時刻の読み込みに失敗しました (" + times.error() + ")");
  return std::optional<std::vector<double>>(std::move(*times));
}

std::expected<SpeakerSamples, std::string>
read_speaker_samples(const std::optional<std::string>& embeddings_path,
                     const std::optional<std::string>& transcript_path) {
  // Never fails: a candidate outside the output folder counts as absent and the next is tried.
  for (const auto* candidate : {&embeddings_path, &transcript_path}) {
    // The embeddings path goes first. A missing key, an unreadable file or samples that don't
    // parse also move on to the transcript path, and an empty record is the last resort.
    if (!*candidate || !resolve_inside_output_dir(**candidate))
      continue;
    const auto key = derived_file_key(**candidate);
    if (!key)
      continue;
    const fs::path file = path_folder(**candidate) / ("speaker_samples_" + *key + ".json");
    const auto text = read_page_file(file.native());
    if (!text || !*text)
      continue;
    if (auto samples = json::read<SpeakerSamples>(**text))
      return std::move(*samples);
  }
  return SpeakerSamples{};
}

// Only a folder that can't be opened is an error. If the walk breaks off later, the entries found
// so far are returned, in no particular order.
std::expected<std::vector<TranscriptFile>, std::error_code> list_transcript_files() {
  std::error_code ec;
  fs::directory_iterator it(output_dir(), ec);
  if (ec)
    return std::unexpected(ec);
  std::vector<TranscriptFile> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      break;
    const auto& entry = *it;
    if (!is_transcript_text_file(entry))
      continue;
    struct stat st {};
    // Follows links, so time and size are the target's. A file that vanished since it was listed
    // is skipped.
    if (::stat(entry.path().c_str(), &st) != 0)
      continue;
    const auto modified = std::chrono::sys_seconds(std::chrono::seconds(st.st_mtim.tv_sec)) +
                          std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    // Entries that aren't regular files are listed too, with the flag false, and it is up to the
    // caller to pass over them.
    found.push_back(
        {entry.path(), modified, static_cast<std::uintmax_t>(st.st_size), S_ISREG(st.st_mode)});
  }
  return found;
}

std::expected<std::vector<std::string>, std::string> read_all_transcripts() {
  auto found = list_transcript_files();
  if (!found)
    return std::unexpected(io_error_text(found.error()));
  // Newest first, so the cut below drops the oldest.
  std::stable_sort(found->begin(), found->end(),
                   [](const auto& a, const auto& b) { return a.modified > b.modified; });
  if (found->size() > kMaxTranscripts)
    found->resize(kMaxTranscripts);

  std::vector<std::string> texts;
  for (const auto& file : *found) {
    // Tested on the listed size, before the content is loaded into memory.
    if (!file.regular || file.size > kMaxTranscriptBytes)
      continue;
    if (auto text = read_utf8_file(file.path))
      texts.push_back(std::move(*text));
  }
  return texts;
}

std::vector<NamedParticipantCount> list_named_participants() {
  // Through the page's own loader, so that a corrupt list is moved aside as it would be there.
  const auto meetings = load_meetings();
  if (!meetings)
    return {};

  std::unordered_map<std::string, std::uint32_t> counts;
  for (const auto& meeting : *meetings) {
    for (const auto& participant : meeting.participants) {
      const std::string_view name = platform::trim_unicode_space(participant.name);
      if (name.empty() || name.starts_with("SPEAKER_"))
        continue;
      // Counts participant entries, not meetings: a name entered twice in one meeting adds 2.
      // Names differing only in surrounding white space share a counter.
      ++counts[std::string(name)];
    }
  }
  std::vector<NamedParticipantCount> answer;
  answer.reserve(counts.size());
  for (auto& [name, count] : counts)
    answer.push_back({count, name});
  // The hash map has no fixed order, so equal counts are ordered by name to give the same answer
  // each time: A 2, B 3, C 2 becomes B, A, C.
  std::sort(answer.begin(), answer.end(), [](const auto& a, const auto& b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  });
  return answer;
}

// Paths that don't name a capture directly in the output folder are passed over silently. A failed
// deletion doesn't stop the rest, but it turns the whole answer into an error, so the count is
// lost although other files may be gone.
std::expected<std::uint32_t, std::string>
delete_capture_files(const std::vector<std::string>& paths) {
  const fs::path out = output_dir();
  std::uint32_t deleted = 0;
  std::string errors;
  for (const auto& path : paths) {
    if (path.find('\0') != std::string::npos)
      continue;
    const auto name = path_file_name(path);
    if (!name || !platform::is_utf8(*name) || !name->starts_with("capture_") ||
        !(name->ends_with(".jpg") || name->ends_with(".png")) || !lies_directly_in(path, out)) {
      continue;
    }
    // Rebuilt from the output folder and the bare name, so the page's own spelling of the path
    // never reaches unlink. If the entry is a link, the link goes and its target stays.
    const fs::path target = out / *name;
    if (::unlink(target.c_str()) == 0) {
      // A file already gone is neither counted nor an error, so a path given twice counts once and
      // a repeated call succeeds with 0.
      ++deleted;
    } else if (errno != ENOENT) {
      const std::error_code ec(errno, std::generic_category());
      if (!errors.empty())
        errors += '\n';
      errors += "画面キャプチャを削除できませんでした (" + io_error_text(ec) + ")";
    }
  }
  if (!errors.empty())
    return std::unexpected(errors);
  return deleted;
}

} // namespace tesmera::storage
