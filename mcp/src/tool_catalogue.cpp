/*
 * Builds the tool list a client reads to learn what it can call and with which arguments.
 * tool_definitions hands descriptor one row per parameter, and descriptor turns the rows into a
 * JSON schema. The tool names must equal the strings call_tool compares, byte for byte; no shared
 * constant ties the two lists together.
 */
#include "tool_catalogue.hpp"

#include <initializer_list>
#include <string_view>

namespace tesmera::mcp {
namespace {

struct Parameter {
  const char* name;
  const char* type;
  const char* description;
};

// Defaults and maxima live only in the description texts: the schemas carry nothing else.
json::Value descriptor(const char* name, const char* description,
                       std::initializer_list<Parameter> parameters, const char* required) {
  // Starts as an object, so a tool without parameters would still get {} here and not null.
  json::Value properties = json::Value::object();
  for (const Parameter& p : parameters) {
    properties[p.name] = {{"type", p.type}, {"description", p.description}};
  }
  json::Value schema = {{"type", "object"}, {"properties", std::move(properties)}};
  // A null `required` leaves the member out; otherwise the schema's list holds just that one name.
  if (required != nullptr)
    schema["required"] = json::Value::array({required});
  return {{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

} // namespace

json::Value tool_definitions() {
  json::Value tools = json::Value::array();
  // The text tells the client to begin here, because the ids it returns are what
  // get_meeting_summary and get_transcript take as meeting_id.
  tools.push_back(descriptor(
      "list_recent_meetings",
      "Tesmera の議事録一覧を新しい順に返す。project でプロジェクト名の絞り込みが可能。まずこれで "
      "id を把握してから他のツールを使う。",
      {{"limit", "number", "最大件数 (default 20, max 100)"},
       {"project", "string", "プロジェクト名で絞り込み (例: velmora)"}},
      nullptr));
  tools.push_back(descriptor(
      "search_meetings",
      "議事録をタイトル・要約・文字起こしの全文から横断検索する。ヒットした議事録と該当箇所の抜粋"
      "を返す。",
      {{"limit", "number", "最大ヒット議事録数 (default 10, max 50)"},
       {"project", "string", "プロジェクト名で絞り込み"},
       {"query", "string", "検索キーワード (部分一致)"}},
      "query"));
  tools.push_back(descriptor(
      "get_meeting_summary",
      "指定した議事録の AI 要約 (決定事項・アクションアイテム込みの markdown) とメタデータを返す。",
      {{"meeting_id", "string", "議事録の id"}}, "meeting_id"));
  // The text explains paging: call again with a new offset until next_offset is null. Offsets
  // count characters.
  tools.push_back(descriptor(
      "get_transcript",
      "指定した議事録の文字起こし全文 (話者ラベル付き) を返す。長い場合は offset でページング "
      "(next_offset が null になるまで)。",
      {{"max_chars", "number", "最大文字数 (default 20000, max 50000)"},
       {"meeting_id", "string", "議事録の id"},
       {"offset", "number", "読み出し開始位置 (文字, default 0)"}},
      "meeting_id"));
  tools.push_back(descriptor(
      "list_action_items",
      "全議事録のアクションアイテム (タスク) を横断で返す。既定は未完了のみ。担当者・会議・プロジェ"
      "クト付き。",
      {{"include_completed", "boolean", "完了済みも含める (default false)"},
       {"limit", "number", "最大件数 (default 100, max 500)"},
       {"project", "string", "プロジェクト名で絞り込み"}},
      nullptr));
  return tools;
}

} // namespace tesmera::mcp
