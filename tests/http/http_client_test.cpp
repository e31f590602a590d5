// The HTTPS client against the scripted fake server: bodies arrive byte-exact, time-outs fire,
// certificates are checked, only https is spoken, redirects stay inside the origin and answer
// bodies stay within their cap.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_https_server.hpp"
#include "platform/http_client.hpp"
#include "support/peak_memory.hpp"

namespace tesmera::platform {
namespace {

using fakes::FakeHttpsServer;
using fakes::ScriptedAnswer;
using fakes::TestCertificates;
using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
protected:
  FakeHttpsServer server_;

  // Every call builds a new client, so no connection or setting carries over from one send to the
  // next. The default authority is the one that signed the fake server's certificate. EXPECT
  // stands here instead of ASSERT because ASSERT cannot be used in a function that returns a
  // value.
  HttpClient client(std::chrono::milliseconds timeout = 10s,
                    RedirectPolicy redirects = RedirectPolicy::SameOrigin,
                    std::string ca = TestCertificates::for_this_run().ca_file.string()) {
    auto c = HttpClient::create({timeout, redirects, ca});
    EXPECT_TRUE(c.has_value()) << c.error();
    return std::move(*c);
  }
};

TEST_F(HttpClientTest, EachBodyKindArrivesByteExact) {
  // The explicit length of 6 keeps the zero byte and what follows it; built from the literal
  // alone, the string would end after "a".
  const std::string binary("a\0b\r\n\xff", 6);
  struct Case {
    const char* label;
    std::string method;
    HttpBody body;
    std::string expect_body;
    std::string expect_type; // empty: not checked; "-": none at all
  };
  // In the form case a space must become %20 and not a plus sign, & and = inside a value become
  // %26 and %3D, 名 becomes its three UTF-8 bytes, and the unreserved ~-._ stay as they are.
  const std::vector<Case> cases = {
      {"none", "GET", NoBody{}, "", ""},
      {"raw", "POST", RawBody{binary, "application/octet-stream"}, binary,
       "application/octet-stream"},
      {"raw without type", "POST", RawBody{binary, std::nullopt}, binary, "-"},
      {"json", "POST", JsonBody{R"({"k":"値"})"}, R"({"k":"値"})", "application/json"},
      {"form", "POST", FormBody{{{"a b", "x&y=z"}, {"名", "~-._"}}},
       "a%20b=x%26y%3Dz&%E5%90%8D=~-._", "application/x-www-form-urlencoded"},
      {"empty post", "POST", NoBody{}, "", ""},
      {"put", "PUT", JsonBody{"[1]"}, "[1]", "application/json"},
  };
  server_.fallback([](const auto&) { return ScriptedAnswer{200, {}, "ok"}; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = client().send({c.method, server_.origin() + "/echo?q=1", {{"X-Test", "yes"}}, c.body});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "ok");
    // The server lives through the whole loop and keeps each request, so the last one recorded
    // belongs to this case.
    const auto got = server_.requests().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, "/echo?q=1");
    EXPECT_EQ(got.body, c.expect_body);
    EXPECT_EQ(got.header("X-Test"), "yes");
    if (c.expect_type == "-") {
      EXPECT_FALSE(got.header("Content-Type").has_value());
    } else if (!c.expect_type.empty()) {
      EXPECT_EQ(got.header("Content-Type"), c.expect_type);
    }
    // A client that sends "Expect: 100-continue" may hold its body back until the server agrees,
    // so the header must be missing for each body kind.
    EXPECT_FALSE(got.header("Expect").has_value());
  }
}

TEST_F(HttpClientTest, MultipartPartsArriveInOrderWithNamesAndTypes) {
  server_.script("POST", "/form", {{200, {}, "ok"}});
  // The length is given because the data begins with a zero byte, which would otherwise make the
  // string empty.
  const std::string bytes("\x00\x01\x02zz", 5);
  // The names are not in alphabetical order, so a sender that sorted its parts would fail the
  // index checks below. The empty "alpha" part must arrive too and not be dropped.
  MultipartBody form{{
      {"zeta", "first", std::nullopt, std::nullopt},
      {"file", bytes, "audio.flac", "audio/flac"},
      {"alpha", "", std::nullopt, std::nullopt},
      {"cache", "abc", "asr_cache.b64", "text/plain"},
  }};
  auto r = client().send({"POST", server_.origin() + "/form", {}, form});
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto got = server_.requests().at(0);
  ASSERT_TRUE(got.multipart);
  ASSERT_EQ(got.parts.size(), 4u);
  EXPECT_EQ(got.parts[0].name, "zeta");
  EXPECT_EQ(got.parts[0].data, "first");
  EXPECT_EQ(got.parts[1].name, "file");
  EXPECT_EQ(got.parts[1].data, bytes);
  EXPECT_EQ(got.parts[1].file_name, "audio.flac");
  EXPECT_EQ(got.parts[1].content_type, "audio/flac");
  EXPECT_EQ(got.parts[2].name, "alpha");
  EXPECT_EQ(got.parts[2].data, "");
  EXPECT_EQ(got.parts[3].file_name, "asr_cache.b64");
  EXPECT_EQ(got.parts[3].content_type, "text/plain");
}

// An error status is still an answer: 418 comes back as a value, not as a failed send. The header
// is sent as X-Reply and looked up as x-reply, so the lookup must ignore case.
TEST_F(HttpClientTest, AnswersCarryStatusHeadersAndBody) {
  server_.script("GET", "/x", {{418, {{"X-Reply", "tea"}}, "body bytes"}});
  auto r = client().send({"GET", server_.origin() + "/x", {}, NoBody{}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 418);
  EXPECT_EQ(r->header("x-reply"), "tea");
  EXPECT_EQ(r->body, "body bytes");
}

TEST_F(HttpClientTest, WholeExchangeTimeOutFires) {
  // The answer is delayed by 5 s while the client below gives up after 1 s.
  server_.script("GET", "/slow", {{200, {}, "late", 5s}});
  const auto start = std::chrono::steady_clock::now();
  auto r = client(1s).send({"GET", server_.origin() + "/slow", {}, NoBody{}});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Timeout was reached");
  // The lower bound shows that the client really waited, with 100 ms of tolerance; the upper
  // bound, well under the 5 s delay, shows that it did not sit out the answer.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
}

TEST_F(HttpClientTest, TransportFailuresAreReportedWithoutAddressDetails) {
  server_.script("GET", "/cut", {{200, {}, "never", 0ms, true}});
  struct Case {
    const char* label;
    std::string url;
  };
  // The second case counts on nothing listening on port 1 of the local machine.
  const std::vector<Case> cases = {
      {"dropped mid-answer", server_.origin() + "/cut?token=s3cret"},
      {"refused", "https://127.0.0.1:1/private/path?token=s3cret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The secret stands both in the address and in a header; the one substring "s3cret" checked
    // below covers the two of them.
    auto r = client().send({"GET", c.url, {{"X-App-Token", "s3cret-header"}}, NoBody{}});
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
    EXPECT_THAT(r.error(), ::testing::Not(::testing::HasSubstr("s3cret")));
    EXPECT_THAT(r.error(), ::testing::Not(::testing::HasSubstr("/private")));
  }
}

TEST_F(HttpClientTest, ServerSignedByAnUnknownCaIsRefused) {
  server_.script("GET", "/health", {{200, {}, "ok"}});
  for (const std::string& ca :
       {TestCertificates::for_this_run().other_ca_file.string(), std::string()}) {
    SCOPED_TRACE(ca.empty() ? "system store only" : ca);
    auto r = client(10s, RedirectPolicy::SameOrigin, ca)
                 .send({"GET", server_.origin() + "/health", {}, NoBody{}});
    ASSERT_FALSE(r.has_value());
  }
  // No request may be recorded: the certificate has to be refused during the handshake, before any
  // header or token leaves the client.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HttpClientTest, UnreadableCaFileStopsTheClientBeingBuilt) {
  // Calls create directly, because the client() helper expects success. A bad authority file has
  // to fail here and not at the first send.
  EXPECT_FALSE(HttpClient::create({10s, RedirectPolicy::SameOrigin, "/nonexistent/ca.pem"}));
}

TEST_F(HttpClientTest, PlainHttpAddressConnectsNowhere) {
  // The fake speaks TLS only; a plain-text request reaching it would still be recorded.
  auto r = client().send(
      {"GET", "http://127.0.0.1:" + std::to_string(server_.port()) + "/health", {}, NoBody{}});
  ASSERT_FALSE(r.has_value());
  // The failure alone would prove little, since plain text sent to a TLS port fails anyway. The
  // zero count shows that nothing was sent.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HttpClientTest, SameOriginRedirectIsFollowedWithTheToken) {
  // The two redirects cover both forms of Location, a bare path here and a full address for /keep.
  // The script for /new also answers the target /new?x=1, so scripts are matched without the
  // query.
  server_.script("POST", "/old", {{302, {{"Location", "/new?x=1"}}, ""}});
  server_.script("GET", "/new", {{200, {}, "moved"}});
  server_.script("PUT", "/keep", {{307, {{"Location", server_.origin() + "/kept"}}, ""}});
  server_.script("PUT", "/kept", {{200, {}, "kept"}});
  const HttpHeaders token{{"X-App-Token", "tok"}};

  auto r = client().send({"POST", server_.origin() + "/old", token, JsonBody{"{}"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->body, "moved");
  auto got = server_.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].method, "GET"); // a 302 after POST asks again with GET
  EXPECT_EQ(got[1].target, "/new?x=1");
  EXPECT_EQ(got[1].header("X-App-Token"), "tok");

  r = client().send({"PUT", server_.origin() + "/keep", token, JsonBody{"[2]"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->body, "kept");
  got = server_.requests();
  // Requests add up over the test: two from the POST and its redirect, two from the PUT, which
  // puts the redirected PUT at index 3.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3].method, "PUT"); // 307 keeps method and body
  EXPECT_EQ(got[3].body, "[2]");
  EXPECT_EQ(got[3].header("X-App-Token"), "tok");
}

TEST_F(HttpClientTest, RedirectToAnotherOriginIsTheAnswer) {
  // The second server differs at least in its port, which is enough to make another origin. The
  // test certificate also names localhost, so a client that wrongly followed the redirect would
  // get through and be counted instead of failing on the certificate.
  FakeHttpsServer other;
  other.fallback([](const auto&) { return ScriptedAnswer{200, {}, "stolen"}; });
  const std::string elsewhere = "https://localhost:" + std::to_string(other.port()) + "/take";
  server_.script("GET", "/go", {{307, {{"Location", elsewhere}}, ""}});

  auto r = client().send({"GET", server_.origin() + "/go", {{"X-App-Token", "tok"}}, NoBody{}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, 307);
  EXPECT_EQ(format_http_status(r->status), "307 Temporary Redirect");
  EXPECT_EQ(other.request_count(), 0u);
}

TEST_F(HttpClientTest, RedirectsStopAfterTenHopsAndWhenNotWanted) {
  server_.script("GET", "/loop", {{302, {{"Location", "/loop"}}, ""}});
  auto r = client().send({"GET", server_.origin() + "/loop", {}, NoBody{}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "too many redirects");
  // The first request plus kMaxRedirects followed ones; the redirect after the last permitted hop
  // is an error and is not requested.
  EXPECT_EQ(server_.request_count(), 1u + kMaxRedirects);

  // With redirects turned off the 302 itself is the answer, so the running count grows by exactly
  // one.
  r = client(10s, RedirectPolicy::None).send({"GET", server_.origin() + "/loop", {}, NoBody{}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(server_.request_count(), 2u + kMaxRedirects);
}

// A server may send any amount: the client holds at most the request's cap, and of an answer
// that is not a success no more than a message needs; a successful answer over the cap fails
// instead of arriving cut.
TEST_F(HttpClientTest, AnswerBodiesStopAtTheRequestsCap) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // The body is the single byte "{" followed by the filler, which is why the 6 MiB case expects 6
  // MiB + 1 bytes. With chunked set no length is announced, so the client can notice the excess
  // only while reading.
  auto filled = [](int status, std::uint64_t bytes, bool chunked) {
    ScriptedAnswer a{status, {}, "{"};
    a.filler_bytes = bytes;
    a.chunked = chunked;
    return a;
  };
  struct Case {
    const char* what;
    ScriptedAnswer answer;
    std::uint64_t cap;
    int status; // 0: the request fails with `error`
    std::uint64_t body_bytes;
  };
  const char* error = "the answer is larger than 4 MiB";
  // For a status that is not a success, the body kept is the smaller of the request's cap and
  // kMaxErrorBodyBytes: the 404 under a 512 MiB cap keeps kMaxErrorBodyBytes, and the 502 under a
  // cap of 1000 keeps 1000. A 200 is either delivered whole or fails.
  const Case cases[] = {
      {"200 announcing 256 MiB", filled(200, 256 * kMiB, false), kDefaultMaxBodyBytes, 0, 0},
      {"200 sending 256 MiB unannounced", filled(200, 256 * kMiB, true), kDefaultMaxBodyBytes, 0,
       0},
      {"404 with 256 MiB", filled(404, 256 * kMiB, false), kDefaultMaxBodyBytes, 404,
       kMaxErrorBodyBytes},
      // A package download's cap is for the package: an error page keeps only a message's worth.
      {"404 with 1 GiB under a 512 MiB cap", filled(404, 1024 * kMiB, true), 512 * kMiB, 404,
       kMaxErrorBodyBytes},
      {"502 under a cap below the error page's", filled(502, 256 * kMiB, false), 1000, 502, 1000},
      {"6 MiB under a caller's own cap", filled(200, 6 * kMiB, true), 8 * kMiB, 200, 6 * kMiB + 1},
  };
  // The peak only ever grows, so it is reset before the baseline is taken; otherwise a higher mark
  // from an earlier test would hide what this one uses.
  tesmera::testing::reset_peak_memory();
  const std::uint64_t before = tesmera::testing::peak_memory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.script("GET", "/big", {c.answer});
    HttpRequest request{"GET", server_.origin() + "/big", {}, NoBody{}, c.cap};
    auto r = client().send(request);
    if (c.status == 0) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body.size(), c.body_bytes);
  }
  // A streamed answer is held to the same cap.
  server_.script("GET", "/big", {filled(200, 256 * kMiB, true)});
  // Pieces may reach the callback before the cap is hit, so a caller must not take what it has
  // received as complete until the call succeeds. The callback returns true each time, which
  // leaves the cap as the reason for the stop.
  std::uint64_t streamed = 0;
  auto r = client().send_streamed({"GET", server_.origin() + "/big", {}, NoBody{}},
                                  [&](const HttpResponse&, std::string_view piece) {
                                    streamed += piece.size();
                                    return true;
                                  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), error);
  EXPECT_LE(streamed, kDefaultMaxBodyBytes);
  // Still below one unbounded answer, even with the address checker's quarantine.
  EXPECT_LT(tesmera::testing::peak_memory() - before, tesmera::testing::kPeakSlackBytes);
}

TEST(HttpStatusText, NumberAndStandardReason) {
  // 599 has no registered reason, so it shows the placeholder text.
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "200 OK"},
      {307, "307 Temporary Redirect"},
      {404, "404 Not Found"},
      {429, "429 Too Many Requests"},
      {504, "504 Gateway Timeout"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases)
    EXPECT_EQ(format_http_status(status), text);
}

TEST(HttpsOrigin, OnlyBareHttpsOriginsPass) {
  // Anything after the host and port is refused, even a lone slash, and so is a user part. The
  // scheme and host may be in capitals.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://api.example.com", true},
      {"https://127.0.0.1:8443", true},
      {"HTTPS://Example.com", true},
      {"https://api.example.com/", false},
      {"https://api.example.com/v1", false},
      {"https://api.example.com?x=1", false},
      {"https://user@api.example.com", false},
      {"http://api.example.com", false},
      {"https://", false},
      {"", false},
      {"api.example.com", false},
  };
  for (const auto& [address, ok] : cases)
    EXPECT_EQ(is_https_origin(address), ok) << address;
  // Unlike is_https_origin this takes a whole address: it drops path and query, lowers the host
  // and writes out the default port, so that equal origins give equal strings.
  EXPECT_EQ(https_origin_of("https://Example.com/a?b"), "https://example.com:443");
  EXPECT_EQ(https_origin_of("http://example.com/"), std::nullopt);
}

} // namespace
} // namespace tesmera::platform
