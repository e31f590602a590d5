/*
 * Converts Markdown minutes line by line into Slack text and posts them under a header.
 * build_slack_message tries the patterns on each line in a fixed order and collects the output in
 * Entries, whose trailing blank element both spaces the text and lets an indented line find the
 * entry it belongs to. send_notification loads the settings first and ends quietly when there is
 * nowhere to post; only then does it build the text, check the address and open a client. The
 * compiled patterns are the only state shared between calls.
 */
#include "processing/slack_notification.hpp"

#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "config/service_config.hpp"
#include "platform/http_client.hpp"
#include "platform/regex.hpp"
#include "platform/utf8.hpp"
#include "storage/settings.hpp"
#include "json/json.hpp"

namespace tesmera::processing {
namespace {

using platform::Regex;

constexpr std::string_view kLongRule =
    "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━";      // 45 times U+2501
constexpr std::string_view kShortRule = "━━━━━━━━━━━━━━"; // 14 times U+2501
constexpr std::string_view kBullet = "•  ";
constexpr std::string_view kOpenTask = "☐";
constexpr std::string_view kDoneTask = "☑";

// A pattern that does not compile is a programming error, so it throws instead of returning; this
// surfaces at the first call of patterns().
Regex compiled(std::string_view text) {
  auto re = Regex::compile(text);
  if (!re)
    throw std::logic_error("bad built-in pattern: " + re.error());
  return std::move(*re);
}

struct Patterns {
  Regex bold = compiled(R"(\*\*(.+?)\*\*)");
  // Whitespace must follow the first "#", so "# Minutes" matches but "## Topics" does not and
  // stays available for section_heading.
  Regex title_heading = compiled(R"(^#\s+[^#])");
  Regex sub_heading = compiled(R"(^###\s+(.+)$)");
  Regex section_heading = compiled(R"(^##\s+(.+)$)");
  Regex open_task = compiled(R"(^- \[ \]\s+\*\*(.+?)\*\*\s*(.*)$)");
  Regex done_task = compiled(R"(^- \[x\]\s+\*\*(.+?)\*\*\s*(.*)$)");
  Regex bullet = compiled(R"(^- (.+)$)");
  Regex continuation = compiled(R"(^\s{2,}(.+)$)");
};

const Patterns& patterns() {
  // Compiled once, at the first call; the language makes this initialization thread-safe.
  static const Patterns p;
  return p;
}

// A group beyond the match or one that took no part in it reads as an empty text.
std::string group(const platform::RegexMatch& m, std::size_t i) {
  return i < m.groups.size() && m.groups[i] ? std::string(*m.groups[i]) : std::string();
}

// The comparison is exact, so the caller passes the heading with its bold marks already removed.
// Any other heading gets the general marker.
std::string_view section_marker(std::string_view heading) {
  if (heading == "概要")
    return "📋";
  if (heading == "トピック別詳細")
    return "💬";
  if (heading == "アクションアイテム")
    return "✅";
  return "📌";
}

// The entries of the body; an indented line is attached to the text before it.
class Entries {
public:
  void add(std::string entry) {
    list_.push_back(std::move(entry));
    // The empty element gives a blank line after the entry once joined, and tells attach() that
    // the entry before it is finished.
    list_.emplace_back();
  }
  void add_raw(std::string entry) { list_.push_back(std::move(entry)); }
  // After add("a") the list is "a", "". Attaching "b" removes the blank, extends the entry to "a
  // b" and puts the blank back, so further indented lines join the same entry. Right after a
  // section heading, which ends in two blanks, the text fills the first of them and so gets a line
  // of its own below the heading.
  void attach(const std::string& text) {
    if (list_.empty()) {
      add(text);
    } else if (!list_.back().empty()) {
      list_.back() += " " + text;
    } else {
      list_.pop_back();
      if (list_.empty())
        list_.push_back(" " + text);
      else
        list_.back() += " " + text;
      list_.emplace_back();
    }
  }
  std::string joined() const {
    std::string out;
    for (std::size_t i = 0; i < list_.size(); ++i) {
      if (i > 0)
        out += '\n';
      out += list_[i];
    }
    // Trimming removes the blank elements that a leading heading and the last entry leave at the
    // ends.
    return std::string(platform::trim_unicode_space(out));
  }

private:
  std::vector<std::string> list_;
};

std::string failure(std::string_view prefix, std::string_view why) {
  return std::string(prefix) + std::string(why);
}

} // namespace

std::string slack_inline_markup(std::string_view text) {
  // "**a** and **b**" becomes "a and b". If the replacement fails, the text is returned with its
  // marks.
  auto replaced = patterns().bold.replace_all(text, "$1");
  return replaced ? std::move(*replaced) : std::string(text);
}

std::string build_slack_message(std::string_view markdown) {
  const Patterns& p = patterns();
  Entries entries;
  bool first_section = true;
  std::size_t start = 0;
  // The bound is inclusive so that a last line without a newline is handled too: there `end` is
  // the size, `start` becomes size + 1 and the loop ends. Empty input yields one empty line, which
  // is skipped.
  while (start <= markdown.size()) {
    const std::size_t end = std::min(markdown.find('\n', start), markdown.size());
    const std::string_view line = markdown.substr(start, end - start);
    start = end + 1;

    // Blank lines are dropped because Entries does the spacing. The title line is dropped too;
    // slack_header supplies the title of the post.
    if (platform::trim_unicode_space(line).empty() || p.title_heading.match(line))
      continue;
    if (auto m = p.sub_heading.match(line)) {
      entries.add_raw("");
      entries.add_raw("*" + slack_inline_markup(group(*m, 1)) + "*");
      entries.add_raw("");
      continue;
    }
    if (auto m = p.section_heading.match(line)) {
      const std::string heading = slack_inline_markup(group(*m, 1));
      // The rule separates sections, so none is put before the first one.
      if (!first_section) {
        entries.add_raw("");
        entries.add_raw(std::string(kShortRule));
      }
      entries.add_raw("");
      entries.add_raw(std::string(section_marker(heading)) + "  " + heading);
      entries.add_raw("");
      entries.add_raw("");
      first_section = false;
      continue;
    }
    // Tasks are matched on the raw line, since their patterns need the "**" that
    // slack_inline_markup removes. They must also come before the bullet test, which "- [ ] **x**"
    // would pass as well.
    if (auto m = p.open_task.match(line)) {
      entries.add(std::string(kOpenTask) + " *" + group(*m, 1) + "*  " + group(*m, 2));
      continue;
    }
    if (auto m = p.done_task.match(line)) {
      entries.add(std::string(kDoneTask) + " *" + group(*m, 1) + "*  " + group(*m, 2));
      continue;
    }
    std::string plain = slack_inline_markup(line);
    if (auto m = p.bullet.match(plain))
      entries.add(std::string(kBullet) + group(*m, 1));
    else if (auto c = p.continuation.match(plain))
      entries.attach(group(*c, 1));
    else
      entries.add(std::move(plain));
  }
  return entries.joined();
}

std::string slack_local_date(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  // tm_mon counts from zero, hence the + 1 below. Only hours and minutes are padded: 3 January,
  // 9:05 gives "1/3 09:05". A failed conversion gives an empty date, and the message is still
  // sent.
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr)
    return "";
  char text[48];
  std::snprintf(text, sizeof text, "%d/%d %02d:%02d", local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return text;
}

std::string slack_header(const std::optional<std::string>& meeting_title, std::string_view date) {
  std::string_view title = meeting_title ? platform::trim_unicode_space(*meeting_title) : "";
  if (title.empty())
    title = kDefaultMeetingTitle;
  std::string header(kLongRule);
  header.append("\n📝  *").append(title).append("*  —  ").append(date).append("\n");
  header.append(kLongRule);
  return header;
}

std::expected<void, std::string> send_notification(const std::string& summary,
                                                   const std::string& /*audio_path*/,
                                                   const std::optional<std::string>& meeting_title,
                                                   const platform::Clock& clock) {
  const auto settings = storage::load_settings();
  if (!settings)
    return {};
  const std::string webhook(platform::trim_unicode_space(settings->slack_webhook_url));
  if (webhook.empty())
    return {};

  const std::string text = slack_header(meeting_title, slack_local_date(clock.wall_now())) +
                           "\n\n" + build_slack_message(summary);

  // Refused before any connection: the minutes go out only encrypted, and only over https.
  if (!platform::https_origin_of(webhook))
    return std::unexpected(std::string(kSlackNotHttpsText));

  auto client = platform::HttpClient::create(
      {std::chrono::duration_cast<std::chrono::milliseconds>(kSlackTimeout),
       platform::RedirectPolicy::SameOrigin, config::service_setting(config::Setting::CaFile)});
  if (!client)
    return std::unexpected(failure(kSlackClientFailedPrefix, client.error()));

  // The transport's failure texts never carry the address, so they can be passed on.
  const auto answer = client->send(
      {"POST",
       webhook,
       {},
       platform::JsonBody{json::write(json::Value{{"text", text}}, json::Style::Compact)}});
  if (!answer)
    return std::unexpected(failure(kSlackSendFailedPrefix, answer.error()));
  // Any status outside 2xx is a failure, including a redirect that was not followed. The text
  // names the status only, not the answer's body.
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected("Slack への送信に失敗しました (" +
                           platform::format_http_status(answer->status) +
                           ")。Webhook URL を確認してください。");
  return {};
}

} // namespace tesmera::processing
