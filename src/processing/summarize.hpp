// The minutes of a meeting: the speakers' names go into the transcript in place of their
// labels, the transcript goes to the backend with the participants and the dictionary's
// corrections, and the minutes that come back are saved beside the transcript.
//
// The transcript must lie inside the output folder: it is read, rewritten and sent, and the
// data folder above it holds files (the settings with the Slack webhook) that must never reach
// the backend. It is rewritten atomically, and a summary file never replaces another one: when
// the second's name is taken, "_2", "_3" ... are appended.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "processing/backend_calls.hpp"
#include "storage/answers.hpp"
#include "json/json.hpp"

namespace tesmera::processing {

inline constexpr std::string_view kEmptyTranscriptText =
    "文字起こしが空です。録音中にマイクが音を拾えなかった可能性があります。\n"
    "システム設定 > プライバシーとセキュリティ > マイク で権限を確認してください。";
inline constexpr std::string_view kSummaryFailedPrefix = "議事録の生成に失敗しました";
inline constexpr std::string_view kNoSummaryFieldText =
    "議事録の生成に失敗しました (summary フィールド無し)";
inline constexpr std::string_view kSummaryFileFailedText = "要約ファイルの保存に失敗しました。";
inline constexpr std::size_t kStatusBodyChars = 200;

// The transcript with every speaker label of the map replaced by its name. The map is the JSON
// text of an object of texts (label -> name); when it does not parse or holds anything but
// texts, nothing is replaced. Each label is matched whole (a word boundary on both sides, with
// letters of every script, digits and "_" as word characters); names are trimmed, blank ones
// skipped, and each is inserted as a replacement template (platform::expand_template).
std::string replace_speaker_labels(std::string_view transcript, std::string_view speaker_map_json);

// The corrections sent with the transcript: the dictionary's people, then its terms (a term
// wins over a person with the same key); null when there are none or the dictionary cannot be
// read.
json::Value summary_corrections();

// "summary_YYYYmmdd_HHMMSS" of the wall time in the local time zone (TZ).
std::string summary_file_stem(std::chrono::system_clock::time_point when);

// Command summarize_transcript.
std::expected<storage::SummaryResult, std::string>
summarize_transcript(const std::string& transcript_path, const std::string& speaker_map_json,
                     const std::string& participants, const BackendEnv& env = {});

} // namespace tesmera::processing
