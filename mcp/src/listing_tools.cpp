// list_recent_meetings, get_meeting_summary and get_transcript.
#include <algorithm>

#include "data_folder.hpp"
#include "meeting_list.hpp"
#include "meeting_summary.hpp"
#include "textscan/file_reader.hpp"
#include "textscan/text.hpp"
#include "textscan/utf8_check.hpp"
#include "tool_call.hpp"

namespace tesmera::mcp {
using namespace textscan;
namespace {

constexpr const char* kNeedMeetingId = "meeting_id を指定してください";

} // namespace

ToolOutcome list_recent_meetings(const json::Value& arguments) {
  std::uint64_t limit = 20;
  // A limit of 0 stays 0: the loop then adds nothing, and the result still carries total_meetings.
  if (auto given = whole_argument(arguments, "limit"))
    limit = std::min<std::uint64_t>(*given, 100);
  std::optional<std::string> project = text_argument(arguments, "project");

  FolderNames folders = read_folder_names();
  auto meetings = read_meetings();
  if (!meetings)
    return std::unexpected(meetings.error());

  json::Value listed = json::Value::array();
  // Stops at the limit: later meetings are neither tested nor summarised.
  for (auto it = meetings->begin(); listed.size() < limit && it != meetings->end(); ++it) {
    if (project && !matches_project(*it, *project, folders))
      continue;
    listed.push_back(meeting_summary(*it, folders));
  }
  // total_meetings is the size of the whole list, before the project filter and the limit.
  return json::Value{{"meetings", std::move(listed)}, {"total_meetings", meetings->size()}};
}

ToolOutcome get_meeting_summary(const json::Value& arguments) {
  std::optional<std::string> id = text_argument(arguments, "meeting_id");
  if (!id)
    return std::unexpected(kNeedMeetingId);

  FolderNames folders = read_folder_names();
  auto meetings = read_meetings();
  if (!meetings)
    return std::unexpected(meetings.error());
  auto found = find_meeting(*meetings, *id);
  if (!found)
    return std::unexpected(found.error());
  // Refers into meetings, so that list must stay alive and unchanged until the result is built.
  const Meeting& meeting = **found;

  json::Value summary = meeting_summary(meeting, folders);
  summary["summary_markdown"] = text_or_null(meeting.summaryMarkdown);
  // Absent, empty and blank notes look alike: no key at all.
  if (meeting.notes && !is_blank(*meeting.notes))
    summary["notes"] = *meeting.notes;
  return summary;
}

ToolOutcome get_transcript(const json::Value& arguments) {
  std::optional<std::string> id = text_argument(arguments, "meeting_id");
  if (!id)
    return std::unexpected(kNeedMeetingId);
  std::optional<std::uint64_t> offset = whole_argument(arguments, "offset");
  std::uint64_t max_chars = 20000;
  // The range applies only to a given value: 10 becomes 100 and 90000 becomes 50000, while an
  // absent one leaves 20000.
  if (auto given = whole_argument(arguments, "max_chars")) {
    max_chars = std::clamp<std::uint64_t>(*given, 100, 50000);
  }

  auto meetings = read_meetings();
  if (!meetings)
    return std::unexpected(meetings.error());
  auto found = find_meeting(*meetings, *id);
  if (!found)
    return std::unexpected(found.error());
  const Meeting& meeting = **found;
  if (!meeting.transcriptPath) {
    return std::unexpected("この議事録には文字起こしファイルがありません");
  }

  std::string text;
  if (auto cause = read_whole_file(*meeting.transcriptPath, text)) {
    return std::unexpected("文字起こしを読めませんでした: " + *cause);
  }
  // Comes before any counting, because character positions have a meaning only in well-formed
  // text.
  if (!is_valid_utf8(text))
    return std::unexpected(std::string("文字起こしを読めませんでした: ") + kNotUtf8);

  // Positions count characters; the window is cut by walking the bytes, without decoding the
  // whole text into an array of code points.
  std::uint64_t total = count_chars(text);
  // An offset beyond the end is pulled back to total, which gives an empty text and a null
  // next_offset instead of an error.
  std::uint64_t start = offset ? std::min(*offset, total) : 0;
  // With 45000 characters and the default window, offset 20000 gives end 40000 and next_offset
  // 40000; a call from there returns the last 5000 characters and a null next_offset.
  std::uint64_t end = std::min(start + max_chars, total);
  std::size_t start_byte = advance_chars(text, 0, start);
  // Walks on from start_byte, so the bytes before the window are not gone through again.
  std::size_t end_byte = advance_chars(text, start_byte, end - start);

  json::Value result = json::Value::object();
  // find_meeting matches only meetings that have an id, so it is present here; the title may still
  // be absent.
  result["meeting_id"] = *meeting.id;
  result["title"] = text_or_null(meeting.title);
  result["total_chars"] = total;
  result["offset"] = start;
  result["returned_chars"] = end - start;
  // The strict comparison gives null when the window ends exactly at total, so a client is not
  // sent on to an empty page.
  result["next_offset"] = start + max_chars < total ? json::Value(end) : json::Value(nullptr);
  result["text"] = text.substr(start_byte, end_byte - start_byte);
  return result;
}

} // namespace tesmera::mcp
