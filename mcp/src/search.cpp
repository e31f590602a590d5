// search_meetings and its excerpts.
#include "search.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "data_folder.hpp"
#include "meeting_list.hpp"
#include "meeting_summary.hpp"
#include "textscan/file_reader.hpp"
#include "textscan/line_finder.hpp"
#include "textscan/text.hpp"
#include "tool_call.hpp"

namespace tesmera::mcp {
using namespace textscan;
namespace {

constexpr std::size_t kWindow = 160;
constexpr std::size_t kLead = 53;
constexpr std::size_t kMaxMatches = 5;
constexpr std::string_view kEllipsis = "…";

// Position, in characters of the line, of the first match: the characters whose lower-case forms
// lie wholly before it. Lower-case forms may differ in length from their characters (U+0130 gains
// a character), so the offset in the lower-cased text is walked back through each form's length.
std::size_t match_char_position(std::string_view line, std::string_view lowered_query) {
  std::string lowered = lower_text(line);
  std::size_t at = lowered.find(lowered_query);
  if (at == std::string::npos)
    return 0;
  std::size_t chars = 0, lowered_end = 0, i = 0;
  while (i < line.size()) {
    char32_t c = next_code_point(line, i);
    lowered_end += c < 0x80 ? 1 : lower_length(c);
    if (lowered_end > at)
      break;
    ++chars;
  }
  return chars;
}

} // namespace

std::string make_snippet(std::string_view line, std::string_view lowered_query) {
  std::size_t n = count_chars(line);
  if (n <= kWindow)
    return std::string(line);
  std::size_t p = match_char_position(line, lowered_query);
  std::size_t start = p >= kLead ? p - kLead : 0;
  std::size_t end = std::min(start + kWindow, n);
  std::size_t start_byte = advance_chars(line, 0, start);
  std::size_t end_byte = advance_chars(line, start_byte, end - start);
  std::string out;
  if (start > 0)
    out += kEllipsis;
  out += line.substr(start_byte, end_byte - start_byte);
  if (start + kWindow < n)
    out += kEllipsis;
  return out;
}

ToolOutcome search_meetings(const json::Value& arguments) {
  std::string query(trim_white_space(text_argument(arguments, "query").value_or("")));
  if (query.empty())
    return std::unexpected("query を指定してください");
  std::uint64_t limit = 10;
  if (auto given = whole_argument(arguments, "limit"))
    limit = std::min<std::uint64_t>(*given, 50);
  std::optional<std::string> project = text_argument(arguments, "project");
  const LineFinder finder(lower_text(query));
  // Adds a summary or transcript line's match; false once the meeting has all it may have.
  auto add_match = [&](json::Value& matches, const char* source, std::string_view line) {
    matches.push_back(
        {{"source", source}, {"text", make_snippet(trim_white_space(line), finder.query())}});
    return matches.size() < kMaxMatches;
  };

  FolderNames folders = read_folder_names();
  auto meetings = read_meetings();
  if (!meetings)
    return std::unexpected(meetings.error());

  json::Value results = json::Value::array();
  // The transcripts are read a batch at a time, ahead of their meetings' turn, but only those
  // that are sure to be read: a meeting adds at most one result, so while the results have
  // room for n more, the next n meetings tested are all reached. The buffers are reused across
  // batches and calls.
  static std::vector<FileReader::BatchFile> batch(FileReader::kBatchFiles);
  static std::string later; // a transcript the batch left to be read at its turn
  struct Tested {
    const Meeting* meeting;
    json::Value matches;
    std::size_t transcript; // index in `batch`, or npos
  };
  std::vector<Tested> window;
  FileReader files;
  const MeetingList& list = *meetings;
  std::size_t next = 0;
  while (next < list.size() && results.size() < limit) {
    const std::size_t room = limit - results.size();
    std::size_t reads = 0;
    window.clear();
    for (; next < list.size() && window.size() < room && reads < batch.size(); ++next) {
      const Meeting& meeting = list[next];
      if (project && !matches_project(meeting, *project, folders))
        continue;
      Tested& tested =
          window.emplace_back(Tested{&meeting, json::Value::array(), std::string::npos});
      json::Value& matches = tested.matches;
      if (meeting.title && finder.line_matches(*meeting.title)) {
        matches.push_back({{"source", "title"}, {"text", *meeting.title}});
      }
      if (meeting.summaryMarkdown && matches.size() < kMaxMatches) {
        finder.scan(*meeting.summaryMarkdown, false,
                    [&](std::string_view line) { return add_match(matches, "summary", line); });
      }
      if (meeting.transcriptPath && matches.size() < kMaxMatches) {
        batch[reads].path = &*meeting.transcriptPath;
        tested.transcript = reads++;
      }
    }
    files.read_batch(std::span(batch).first(reads));
    for (Tested& tested : window) {
      // A transcript that cannot be read, or is not UTF-8 throughout, is passed over silently.
      if (tested.transcript != std::string::npos) {
        FileReader::BatchFile& file = batch[tested.transcript];
        if (file.later)
          file.error = files.read(*file.path, later);
        if (!file.error) {
          finder.scan(file.later ? later : file.text, true, [&](std::string_view line) {
            return add_match(tested.matches, "transcript", line);
          });
        }
      }
      if (tested.matches.empty())
        continue;
      json::Value result = meeting_summary(*tested.meeting, folders);
      result["matches"] = std::move(tested.matches);
      results.push_back(std::move(result));
    }
  }
  return json::Value{{"query", query}, {"results", std::move(results)}};
}

} // namespace tesmera::mcp
