#include "meeting_list.hpp"

#include <algorithm>
#include <string_view>

#include "data_folder.hpp"
#include "textscan/file_reader.hpp"
#include "textscan/utf8_check.hpp"
#include "json/json.hpp"

template <> struct tesmera::json::Record<tesmera::mcp::Participant> {
  static constexpr std::string_view name = "Participant";
  static constexpr auto fields =
      std::make_tuple(optional("name", &tesmera::mcp::Participant::name, true));
};

template <> struct tesmera::json::Record<tesmera::mcp::Meeting> {
  using M = tesmera::mcp::Meeting;
  static constexpr std::string_view name = "Meeting";
  // Every field may be missing, in either form: the desktop program's required keys are not
  // required here, and a short array leaves the rest absent.
  static constexpr auto fields = std::make_tuple(
      optional("id", &M::id, true), optional("title", &M::title, true),
      optional("date", &M::date, true), optional("duration", &M::duration, true),
      optional("status", &M::status, true), defaulted("participants", &M::participants, true),
      optional("summaryMarkdown", &M::summaryMarkdown, true),
      optional("transcriptPath", &M::transcriptPath, true),
      optional("folderId", &M::folderId, true), optional("notes", &M::notes, true));
};

namespace tesmera::mcp {
using namespace textscan;

bool newer_date_first(const Meeting& a, const Meeting& b) {
  std::string_view da = a.date ? std::string_view(*a.date) : std::string_view();
  std::string_view db = b.date ? std::string_view(*b.date) : std::string_view();
  return da > db; // char_traits<char> compares as unsigned bytes
}

std::expected<MeetingList, std::string> read_meetings() {
  std::string path = join_path(server_data_dir(), "meetings.json");
  // The list is read whole at every call and can run to tens of megabytes: its buffer is kept,
  // so later calls do not fault in fresh pages for it. Its content never outlives the call.
  static std::string text;
  if (auto cause = read_whole_file(path, text)) {
    return std::unexpected("meetings.json を読めませんでした (" + path + "): " + *cause);
  }
  if (!is_valid_utf8(text)) {
    return std::unexpected("meetings.json を読めませんでした (" + path + "): " + kNotUtf8);
  }
  auto meetings = json::read_utf8<MeetingList>(text);
  if (!meetings)
    return std::unexpected("meetings.json の解析に失敗: " + meetings.error());
  // The desktop program keeps the newest meetings first, so the list is nearly always in order
  // already; moving ten thousand records through a merge sort for nothing is then spared.
  if (!std::is_sorted(meetings->begin(), meetings->end(), newer_date_first))
    std::stable_sort(meetings->begin(), meetings->end(), newer_date_first);
  return std::move(*meetings);
}

} // namespace tesmera::mcp
