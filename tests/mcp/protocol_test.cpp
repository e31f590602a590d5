// The wire: line framing, the four methods, ids, diagnostics and exit codes.
#include <string>

#include <gtest/gtest.h>

#include "server_harness.hpp"

namespace mcp_test {
namespace {

// Has no line end, so that each case can choose its own: LF, CR LF, two CRs, or none on the last
// line.
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// The reply to kPing with its line feed. Replies carry their keys in alphabetical order, unlike
// the request, and the comparison is byte for byte.
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{})"
                          "}\n";
// Goes before the rejected line, which is echoed up to 200 bytes. If byte 200 would fall inside a
// character the cut moves back: 199 letters and a three-byte character leave just the 199 letters.
const std::string kDiag = "[tesmera-mcp] JSON parse error: ";

// nested_id(126) is thus 127 levels deep and must parse, while nested_id(127) reaches 128 and must
// be rejected as not JSON. The line feed is included, so callers add none.
std::string nested_id(int levels) { // the message object is one more level
  return R"({"method":"ping","id":)" + std::string(levels, '[') + std::string(levels, ']') + "}\n";
}

// One whole run of the server: all its input, then the exact bytes expected on both output streams
// and the exit code.
struct ProtocolCase {
  const char* name;
  std::string input;
  std::string out;
  std::string err;
  // Zero is also right for runs with bad lines, with lost replies, or ended early by invalid
  // UTF-8. The one exception is a standard error that is open but cannot be written, which gives
  // 101.
  int exit_code = 0;
  // Where replies cannot be delivered the server must go on reading: those cases put a bad line
  // after the ping and expect its diagnostic and exit code 0.
  Stream stdout_to = Stream::Captured;
  // A closed standard error is treated as absent and the next ping is still answered, whereas a
  // full one ends the server at its first diagnostic.
  Stream stderr_to = Stream::Captured;
};

class Protocol : public testing::TestWithParam<ProtocolCase> {};

// Each case starts a fresh server, so nothing carries over from one row to the next; within a row,
// the lines share one process and their replies must keep the order of the input.
TEST_P(Protocol, AnswersLineByLine) {
  const ProtocolCase& c = GetParam();
  // Left empty, since no row depends on meeting data: the one tools/call that names a real tool
  // has no id and so gets no reply.
  TempDir data;
  RunOptions options = with_data_dir(data.str());
  options.stdout_to = c.stdout_to;
  options.stderr_to = c.stderr_to;
  RunResult run = run_server(c.input, options);
  // A stream sent elsewhere leaves nothing to compare. The out or err of such a row is just a
  // placeholder "".
  if (c.stdout_to == Stream::Captured) {
    EXPECT_EQ(run.out, c.out);
  }
  if (c.stderr_to == Stream::Captured) {
    EXPECT_EQ(run.err, c.err);
  }
  // Checked for each row, also when neither text could show that the server ended in the wrong
  // way.
  EXPECT_EQ(run.exit_code, c.exit_code);
}

// The tail of a reply, to be put after {"id":7,"jsonrpc":"2.0", so its last brace closes the
// message itself. It holds the protocol version used when the client sends none or one that is not
// text; a text version is echoed instead.
const std::string kInitResult =
    R"("result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"tesmera","version":"0.1.0"}}})";

// A message with no id or a null id is a notification and gets no reply, but 0, "" and false are
// real ids and come back unchanged, with object keys sorted. A batch array is valid JSON, so it
// gives neither reply nor diagnostic. U+3000 and U+00A0 make a blank line when alone, yet U+3000
// in front of a message makes it invalid. Invalid UTF-8 stops the server with no diagnostic: the
// ping before it is answered, the one after it is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, Protocol,
    testing::Values(
        ProtocolCase{"EmptyInput", "", "", ""}, ProtocolCase{"Ping", kPing + "\n", kPong, ""},
        ProtocolCase{"PingWithoutJsonrpcOrOldVersion",
                     R"({"id":1,"method":"ping"})"
                     "\n"
                     R"({"jsonrpc":"1.0","id":1,"method":"ping"})"
                     "\n",
                     kPong + kPong, ""},
        ProtocolCase{
            "InitializeEchoesClientVersion",
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})"
            "\n",
            R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"tesmera","version":"0.1.0"}}})"
            "\n",
            ""},
        ProtocolCase{"InitializeWithoutParams",
                     R"({"jsonrpc":"2.0","id":7,"method":"initialize"})"
                     "\n",
                     R"({"id":7,"jsonrpc":"2.0",)" + kInitResult + "\n", ""},
        ProtocolCase{"InitializeVersionNotText",
                     R"({"id":7,"method":"initialize","params":{"protocolVersion":20241105}})"
                     "\n",
                     R"({"id":7,"jsonrpc":"2.0",)" + kInitResult + "\n", ""},
        ProtocolCase{
            "UnknownMethodIsCaseSensitive",
            R"({"id":2,"method":"Ping"})"
            "\n",
            R"({"error":{"code":-32601,"message":"method not found: Ping"},"id":2,"jsonrpc":"2.0"})"
            "\n",
            ""},
        ProtocolCase{
            "NoMethod",
            R"({"id":3,"result":{}})"
            "\n",
            R"({"error":{"code":-32601,"message":"method not found: "},"id":3,"jsonrpc":"2.0"})"
            "\n",
            ""},
        ProtocolCase{"NotificationGetsNoReply",
                     std::string(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                 "\n") +
                         R"({"jsonrpc":"2.0","id":null,"method":"ping"})"
                         "\n" +
                         R"({"method":"tools/call","params":{"name":"list_recent_meetings"}})"
                         "\n",
                     "", ""},
        ProtocolCase{"BatchGetsNoReply", "[" + kPing + "," + kPing + "]\n", "", ""},
        ProtocolCase{"IdsOfEveryKind",
                     R"({"id":"\u0041\n","method":"ping"})"
                     "\n"
                     R"({"id":{"b":1,"a":[true,"x"]},"method":"ping"})"
                     "\n"
                     R"({"id":[3,{"z":0,"y":-1}],"method":"ping"})"
                     "\n"
                     R"({"id":0,"method":"ping"})"
                     "\n"
                     R"({"id":"","method":"ping"})"
                     "\n"
                     R"({"id":false,"method":"ping"})"
                     "\n"
                     R"({"id":-5,"method":"ping"})"
                     "\n",
                     R"({"id":"A\n","jsonrpc":"2.0","result":{}})"
                     "\n"
                     R"({"id":{"a":[true,"x"],"b":1},"jsonrpc":"2.0","result":{}})"
                     "\n"
                     R"({"id":[3,{"y":-1,"z":0}],"jsonrpc":"2.0","result":{}})"
                     "\n"
                     R"({"id":0,"jsonrpc":"2.0","result":{}})"
                     "\n"
                     R"({"id":"","jsonrpc":"2.0","result":{}})"
                     "\n"
                     R"({"id":false,"jsonrpc":"2.0","result":{}})"
                     "\n"
                     R"({"id":-5,"jsonrpc":"2.0","result":{}})"
                     "\n",
                     ""},
        ProtocolCase{"CrLfAndDoubleCr", kPing + "\r\n" + kPing + "\r\r\n", kPong + kPong, ""},
        ProtocolCase{"LastLineWithoutLineFeed", kPing + "\n" + kPing + "\r", kPong + kPong, ""},
        ProtocolCase{"BlankLinesSkipped", "\n   \t\r\n\xE3\x80\x80\xC2\xA0\n\r\n" + kPing + "\n",
                     kPong, ""},
        ProtocolCase{"NotJsonGetsDiagnosticOnly", "hello\n" + kPing + "\n", kPong,
                     kDiag + "hello\n"},
        ProtocolCase{"IdeographicSpaceBeforeMessageIsNotJson", "\xE3\x80\x80" + kPing + "\n", "",
                     kDiag + "\xE3\x80\x80" + kPing + "\n"},
        ProtocolCase{"ByteOrderMarkIsNotJson", "\xEF\xBB\xBF" + kPing + "\n", "",
                     kDiag + "\xEF\xBB\xBF" + kPing + "\n"},
        ProtocolCase{"TwoValuesOnOneLine", kPing + " " + kPing + "\n", "",
                     kDiag + kPing + " " + kPing + "\n"},
        ProtocolCase{"PrettyPrintedMessage", "{\n\"id\": 1,\n\"method\": \"ping\"\n}\n", "",
                     kDiag + "{\n" + kDiag + "\"id\": 1,\n" + kDiag + "\"method\": \"ping\"\n" +
                         kDiag + "}\n"},
        ProtocolCase{"LongLineCutAt200Bytes", std::string(300, 'a') + "\n", "",
                     kDiag + std::string(200, 'a') + "\n"},
        ProtocolCase{"CutMovesBackToCharacterStart", std::string(199, 'a') + "\xE3\x81\x82xyz\n",
                     "", kDiag + std::string(199, 'a') + "\n"},
        ProtocolCase{"InvalidUtf8EndsTheServer", kPing + "\n\xFF\n" + kPing + "\n", kPong, ""},
        ProtocolCase{"Nesting127Parses", nested_id(126),
                     R"({"id":)" + std::string(126, '[') + std::string(126, ']') +
                         R"(,"jsonrpc":"2.0","result":{}})"
                         "\n",
                     ""},
        ProtocolCase{"Nesting128IsNotJson", nested_id(127), "",
                     kDiag + nested_id(127).substr(0, 200) + "\n"},
        ProtocolCase{
            "ToolsCallWithoutParams",
            R"({"id":4,"method":"tools/call"})"
            "\n",
            R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"unknown tool: ","type":"text"}],"isError":true}})"
            "\n",
            ""},
        ProtocolCase{"UnwritableStandardErrorExits101", kPing + "\nbad\n" + kPing + "\n", kPong, "",
                     101, Stream::Captured, Stream::DevFull},
        ProtocolCase{"ClosedStandardErrorIsAbsent", "bad\n" + kPing + "\n", kPong, "", 0,
                     Stream::Captured, Stream::Closed},
        ProtocolCase{"FailedRepliesAreDropped", kPing + "\nbad\n", "", kDiag + "bad\n", 0,
                     Stream::DevFull, Stream::Captured},
        ProtocolCase{"ClientGoneIsNoSignal", kPing + "\nbad\n", "", kDiag + "bad\n", 0,
                     Stream::BrokenPipe, Stream::Captured},
        ProtocolCase{"ClosedStandardOutput", kPing + "\nbad\n", "", kDiag + "bad\n", 0,
                     Stream::Closed, Stream::Captured}),
    [](const testing::TestParamInfo<ProtocolCase>& info) { return std::string(info.param.name); });

// The catalogue byte for byte, and the same on every call whatever the data folder holds.
TEST(ToolCatalogue, IsTheSameFiveDescriptorsEveryTime) {
  // The J delimiter is needed because the descriptions contain a closing parenthesis followed by a
  // quote, as in "(default 20, max 100)", which would end a plain raw string. Object keys are
  // alphabetical at every depth, but the tools keep an order of their own. Any change to a tool's
  // wording, limits or arguments must be repeated here.
  const std::string expected =
      R"J({"id":1,"jsonrpc":"2.0","result":{"tools":[)J"
      R"J({"description":"Tesmera の議事録一覧を新しい順に返す。project でプロジェクト名の絞り込みが可能。まずこれで id を把握してから他のツールを使う。",)J"
      R"J("inputSchema":{"properties":{"limit":{"description":"最大件数 (default 20, max 100)","type":"number"},)J"
      R"J("project":{"description":"プロジェクト名で絞り込み (例: velmora)","type":"string"}},"type":"object"},"name":"list_recent_meetings"},)J"
      R"J({"description":"議事録をタイトル・要約・文字起こしの全文から横断検索する。ヒットした議事録と該当箇所の抜粋を返す。",)J"
      R"J("inputSchema":{"properties":{"limit":{"description":"最大ヒット議事録数 (default 10, max 50)","type":"number"},)J"
      R"J("project":{"description":"プロジェクト名で絞り込み","type":"string"},)J"
      R"J("query":{"description":"検索キーワード (部分一致)","type":"string"}},"required":["query"],"type":"object"},"name":"search_meetings"},)J"
      R"J({"description":"指定した議事録の AI 要約 (決定事項・アクションアイテム込みの markdown) とメタデータを返す。",)J"
      R"J("inputSchema":{"properties":{"meeting_id":{"description":"議事録の id","type":"string"}},"required":["meeting_id"],"type":"object"},"name":"get_meeting_summary"},)J"
      R"J({"description":"指定した議事録の文字起こし全文 (話者ラベル付き) を返す。長い場合は offset でページング (next_offset が null になるまで)。",)J"
      R"J("inputSchema":{"properties":{"max_chars":{"description":"最大文字数 (default 20000, max 50000)","type":"number"},)J"
      R"J("meeting_id":{"description":"議事録の id","type":"string"},)J"
      R"J("offset":{"description":"読み出し開始位置 (文字, default 0)","type":"number"}},"required":["meeting_id"],"type":"object"},"name":"get_transcript"},)J"
      R"J({"description":"全議事録のアクションアイテム (タスク) を横断で返す。既定は未完了のみ。担当者・会議・プロジェクト付き。",)J"
      R"J("inputSchema":{"properties":{"include_completed":{"description":"完了済みも含める (default false)","type":"boolean"},)J"
      R"J("limit":{"description":"最大件数 (default 100, max 500)","type":"number"},)J"
      R"J("project":{"description":"プロジェクト名で絞り込み","type":"string"}},"type":"object"},"name":"list_action_items"}]}})J"
      "\n";
  // The cursor is ignored: the reply is the full list with no cursor for a next page.
  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"x"}})"
      "\n";
  TempDir empty; // no data files at all
  // Both requests go to one process, so the second reply also shows that answering once does not
  // alter the catalogue.
  RunResult run = run_server(request + request, with_data_dir(empty.str()));
  EXPECT_EQ(run.out, expected + expected);
  // A data folder without any files must not cause a diagnostic either.
  EXPECT_EQ(run.err, "");
}

// A tool's value is sent as its pretty text; Japanese stays unescaped on the wire.
TEST(ToolResult, IsPrettyTextInsideACompactLine) {
  // Covers both shapes of result. A failure carries its message as plain text with isError true; a
  // success carries a JSON document as text, indented by two spaces. That text is itself a JSON
  // string in the reply, so its line breaks and quotes are escaped and the reply stays on one
  // line.
  TempDir data;
  // The record has no transcriptPath, which makes get_transcript fail, and no title, date or other
  // optional field, so those appear as null in the listing.
  data.write("meetings.json", R"([{"id":"日本","participants":[]}])");
  // The ids 9 and 10 tie each reply to its request, and the failed first call must not keep the
  // second from being answered.
  RunResult run = run_server(
      R"({"id":9,"method":"tools/call","params":{"name":"get_transcript","arguments":{"meeting_id":"日本"}}})"
      "\n"
      R"({"id":10,"method":"tools/call","params":{"name":"list_recent_meetings","arguments":{"limit":1}}})"
      "\n",
      with_data_dir(data.str()));
  EXPECT_EQ(
      run.out,
      R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"この議事録には文字起こしファイルがありません","type":"text"}],"isError":true}})"
      "\n"
      R"({"id":10,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"meetings\": [\n    {\n      \"date\": null,\n      \"duration\": null,\n      \"id\": \"日本\",\n      \"participants\": [],\n      \"project\": null,\n      \"status\": null,\n      \"title\": null\n    }\n  ],\n  \"total_meetings\": 1\n}","type":"text"}],"isError":false}})"
      "\n");
}

} // namespace
} // namespace mcp_test
