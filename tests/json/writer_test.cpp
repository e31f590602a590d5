// The writer: float and string forms, both layouts, key order, and records that write null.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "test_records.hpp"
#include "json/json.hpp"

namespace {

namespace json = tesmera::json;
using json::Style;
using json::Value;
using namespace json_test;

TEST(Writer, Doubles) {
  struct Case {
    double value;
    std::string text;
  };
  // The cases sit on both sides of each switch in notation: 0.00001 is plain but 1e-6 has an
  // exponent, and 1e15 is plain but 1e16 is not. A plain whole number gets .0, so it still reads
  // as a float. NaN and the infinities have no JSON form and become null.
  const Case cases[] = {
      {12.0, "12.0"},
      {0.25, "0.25"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1234567.5, "1234567.5"},
      {1.5e16, "1.5e+16"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.000123, "0.000123"},
      {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::write_as(c.value, Style::Compact), c.text);
    // The same number goes through a generic Value as well; both paths, and both layouts, must
    // agree.
    EXPECT_EQ(json::write(Value(c.value), Style::Pretty), c.text);
  }
}

TEST(Writer, FloatsUseTheirOwnShortestForm) {
  struct Case {
    float value;
    std::string text;
  };
  // The limits differ from those of doubles: 1e12f is still plain and 1e13f is not, while 1e-6f is
  // plain where the double 1e-6 has an exponent.
  const Case cases[] = {
      {0.85f, "0.85"},
      {16.0f, "16.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {-0.0f, "-0.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json::write_as(c.value, Style::Compact), c.text);
}

TEST(Writer, StringEscapes) {
  EXPECT_EQ(json::write_as(std::string("a\tb\nc\x1f/日本語"), Style::Compact),
            "\"a\\tb\\nc\\u001f/日本語\"");
  EXPECT_EQ(json::write_as(std::string("\"\\\b\f\r\x01\x7f", 8), Style::Compact),
            "\"\\\"\\\\\\b\\f\\r\\u0001\x7f\\u0000\"");
}

TEST(Writer, GenericValuesSortKeysAtEveryDepth) {
  Value v = Value::object();
  v["b"] = Value::array({Value{{"z", 1}, {"a", 2}}, Value::array(), Value::object()});
  v["a"] = Value{{"d", nullptr}, {"c", true}};
  // Inserted last but written first, since keys sort by byte value and upper case comes before
  // lower case.
  v["B"] = -3;
  EXPECT_EQ(json::write(v, Style::Compact),
            R"({"B":-3,"a":{"c":true,"d":null},"b":[{"a":2,"z":1},[],{}]})");
  EXPECT_EQ(json::write(v, Style::Pretty), R"({
  "B": -3,
  "a": {
    "c": true,
    "d": null
  },
  "b": [
    {
      "a": 2,
      "z": 1
    },
    [],
    {}
  ]
})");
  // Empty containers stay on one line even in the pretty layout.
  EXPECT_EQ(json::write(Value::array(), Style::Pretty), "[]");
}

TEST(Writer, RecordsInDeclarationOrder) {
  Meeting m;
  m.id = "m1";
  m.title = "定例";
  m.captures = std::vector<Capture>{{"c.png", 12.0}};
  m.numSpeakers = 2;
  // Title is inserted before id, yet id is written first: sorting applies inside the generic
  // value, while the record around it keeps its own order.
  m.previousVersion = Value{{"title", "old"}, {"id", "m1"}};
  EXPECT_EQ(json::write_as(std::vector<Meeting>{m}, Style::Pretty), R"([
  {
    "id": "m1",
    "title": "定例",
    "participants": [],
    "captures": [
      {
        "path": "c.png",
        "elapsedSec": 12.0
      }
    ],
    "numSpeakers": 2,
    "previousVersion": {
      "id": "m1",
      "title": "old"
    }
  }
])");
  EXPECT_EQ(json::write_as(std::vector<Meeting>{}, Style::Pretty), "[]");
  // At the top level there is no key to leave out, so an absent optional is written as null.
  EXPECT_EQ(json::write_as(std::optional<Capture>{}, Style::Compact), "null");
}

TEST(Writer, AbsentFieldsOfNullWritingRecordsAreNull) {
  Notification n;
  n.recording = true;
  EXPECT_EQ(json::write_as(n, Style::Compact),
            R"({"recording":true,"startedAt":null,"source":null,"numSpeakers":null})");
  // A field that gets a value replaces its null in place; source stays null between the two.
  n.startedAt = -5;
  n.numSpeakers = 2;
  EXPECT_EQ(json::write_as(n, Style::Compact),
            R"({"recording":true,"startedAt":-5,"source":null,"numSpeakers":2})");
  Scalars s;
  s.f64 = std::nan(""); // an optional field that is present writes its value, here null
  EXPECT_EQ(json::write_as(s, Style::Compact), R"({"f64":null})");
  EXPECT_EQ(json::write_as(Scalars{}, Style::Pretty), "{}");
}

} // namespace
