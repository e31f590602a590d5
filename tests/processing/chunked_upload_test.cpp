// The chunked upload against the fake service's chunk routes: the arithmetic and the
// fingerprint, the requests on the wire, resuming from upload_state.json, retries and their
// pauses on the manual clock, the answers of /process_uploaded, the record store, and a large
// recording that is cut off and resumed through transcribe_only.
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <thread>

#include <gmock/gmock.h>

#include "fake_chunk_service.hpp"
#include "processing/chunked_upload.hpp"
#include "processing/transcribe.hpp"
#include "processing/upload_state.hpp"
#include "processing_fixture.hpp"

namespace tesmera::processing::testing {
namespace {

using fakes::FakeChunkService;
using fakes::RecordedRequest;
using fakes::ScriptedAnswer;
using storage::UploadResume;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1'048'576;

// The generator is seeded and its sequence is fixed by the C++ standard, so the same n and seed
// give the same bytes on each run and a failing size or hash can be reproduced.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (char& c : s)
    c = static_cast<char>(gen());
  return s;
}

// Hashes the file through a descriptor of its own. A failed fingerprint comes back as an empty
// string, which cannot equal the 16 hex digits of a real one, so the comparison in the calling
// test fails instead of the helper.
std::string fingerprint_of(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  auto h = file_fingerprint(fd);
  ::close(fd);
  return h.value_or("");
}

// Query parameters and form fields in order, undecoded.
std::vector<std::pair<std::string, std::string>> fields_of(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  for (std::string field; std::getline(in, field, '&');) {
    const auto eq = field.find('=');
    // A field without '=' keeps its whole text as the name and gets an empty value: "a=1&b" gives
    // {a,1} and {b,""}. Only the first '=' splits, so later ones stay in the value.
    out.emplace_back(field.substr(0, eq), eq == std::string::npos ? "" : field.substr(eq + 1));
  }
  return out;
}

std::vector<std::string> names_of(const std::vector<std::pair<std::string, std::string>>& f) {
  std::vector<std::string> names;
  for (const auto& [k, v] : f)
    names.push_back(k);
  return names;
}

std::string param(const std::string& target, const std::string& name) {
  // Without a '?', find gives npos and npos + 1 wraps to 0, so the whole text is read as fields.
  // With a repeated name the first value wins.
  for (const auto& [k, v] : fields_of(target.substr(target.find('?') + 1)))
    if (k == name)
      return v;
  return "";
}

// Routes requests to the fake chunk service and records what an upload does around them: progress
// reports, and how many keep-awake holds are active as chunks arrive. A test calls upload() and
// then reads sent(), chunk_indexes(), progress_ and record(). Paths the chunk service does not
// answer get a 404.
class ChunkedUploadTest : public ProcessingTest {
protected:
  ChunkedUploadTest() {
    server_.fallback([this](const RecordedRequest& r) {
      // Sampled while the request is being answered, so it shows the hold during the transfer;
      // after upload() returns the count is back to 0.
      if (r.path == "/upload_chunk")
        awake_at_chunks_.push_back(keep_awake_.active());
      return chunks_.answer(r).value_or(ScriptedAnswer{404, {}, ""});
    });
    set_upload_progress_sink([this](const std::optional<std::string>&, std::uint64_t sent,
                                    std::uint64_t total) { progress_.emplace_back(sent, total); });
  }
  // The sink captures this and writes to progress_, so it has to be taken out before the members
  // are destroyed.
  ~ChunkedUploadTest() override { set_upload_progress_sink({}); }

  // A FLAC stand-in with these bytes, or a sparse one of this size.
  fs::path flac_with(const std::string& bytes) {
    // The counter gives each upload a new file name, so a file left by a failed case is not reused
    // by the next one.
    const fs::path p = output() / ("upload_" + std::to_string(++files_) + ".flac");
    write_all(p, bytes);
    return p;
  }
  // Growing an empty file fills it with zero bytes, so two files of the same size have the same
  // contents and therefore the same fingerprint.
  fs::path flac_of_size(std::uint64_t size) {
    const fs::path p = flac_with("");
    fs::resize_file(p, size);
    return p;
  }

  std::expected<std::string, ServerFailure>
  upload(const fs::path& flac, std::string profiles = "{}", std::string dictionary = "") {
    // Emptied on each call so that a test looping over cases sees the reports of its latest upload
    // alone. The server's request list is not reset here, which is why such tests remember counts
    // beforehand.
    progress_.clear();
    awake_at_chunks_.clear();
    return upload_audio_chunks({flac, &request_, std::move(profiles), std::move(dictionary)},
                               access(), env_);
  }

  // Matches on the path without its query, in the order the server lists its requests. Retries
  // appear as separate entries.
  std::vector<RecordedRequest> sent(const std::string& path) const {
    std::vector<RecordedRequest> found;
    for (const auto& r : server_.requests())
      if (r.path == path)
        found.push_back(r);
    return found;
  }
  // from counts earlier chunk requests, retries included, and is not a chunk index: after six
  // requests in a first run, chunk_indexes(6) lists what the second run sent.
  std::vector<int> chunk_indexes(std::size_t from = 0) const {
    std::vector<int> idx;
    const auto chunks = sent("/upload_chunk");
    for (std::size_t i = from; i < chunks.size(); ++i)
      idx.push_back(std::stoi(param(chunks[i].target, "idx")));
    return idx;
  }
  std::optional<UploadResume> record() const {
    return find_upload_resume(key(), clock_.unix_seconds());
  }
  // Records are filed under the recording's path and not under the FLAC's, so an upload from a new
  // temporary FLAC still finds the record of the same recording.
  std::string key() const { return request_.audio_path.string(); }
  // Plants a record as an earlier upload would have left it, stamped with the current manual time
  // so that it is not too old to be used.
  void store(const std::string& id, std::uint32_t total, const std::string& hash,
             std::uint64_t size) {
    save_upload_resume(key(), {id, total, hash, size, std::int64_t(clock_.unix_seconds())},
                       clock_.unix_seconds());
  }

  FakeChunkService chunks_;
  ProcessRequest request_{"/rec/meeting_1.wav", 0, true, false, {}, "m-1", {}};
  // Pairs of chunks done and chunks in total, in the order they were reported.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
  std::vector<int> awake_at_chunks_;
  int files_ = 0;
};

using Progress = std::pair<std::uint64_t, std::uint64_t>;

TEST(ChunkArithmetic, ChunksAndFingerprints) {
  struct Case {
    std::uint64_t size;
    std::uint32_t chunks;
  };
  // The count is the size divided by 4,194,304, rounded up: one byte over a chunk gives 2, two
  // chunks and a byte give 3, and 524,288,000 is exactly 125 chunks with no empty one added.
  for (const Case& c : std::vector<Case>{{1, 1},
                                         {4'194'304, 1},
                                         {4'194'305, 2},
                                         {8'388'609, 3},
                                         {12'582'912, 3},
                                         {524'288'000, 125}})
    EXPECT_EQ(chunk_count(c.size), c.chunks) << c.size;

  TempDir dir;
  auto fingerprint = [&](const std::string& bytes) {
    write_all(dir.path() / "f", bytes);
    return fingerprint_of(dir.path() / "f");
  };
  // A second, independent FNV-1a over one block, to check the tested code against. The bytes must
  // be unsigned: a negative char would be sign-extended and flip the upper bits of h too.
  auto fnv = [](std::string_view s) {
    std::uint64_t h = kFnvOffsetBasis;
    for (unsigned char c : s)
      h = (h ^ c) * kFnvPrime;
    return h;
  };
  // Zero-padded to 16 digits, as the stored fingerprints are; the 17th byte holds the terminator.
  auto hex = [](std::uint64_t v) {
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return std::string(b);
  };
  // An empty file has no block to fold in, so the result is the offset basis itself.
  EXPECT_EQ(fingerprint(""), "cbf29ce484222325");
  const std::string small = random_bytes(1000, 1);
  // Even a single block is folded: its own hash is mixed into the basis once more, so the result
  // differs from a plain FNV-1a of the contents.
  EXPECT_EQ(fingerprint(small), hex((kFnvOffsetBasis ^ fnv(small)) * kFnvPrime));
  // 2.5 MiB: two full blocks and a half one, folded in order.
  const std::string big = random_bytes(5 * kMiB / 2, 2);
  std::uint64_t folded = kFnvOffsetBasis;
  // Blocks start at 0, 1,048,576 and 2,097,152; substr cuts the last one to the 524,288 bytes that
  // are left. Each step depends on the one before, so swapping two blocks changes the result.
  for (std::size_t at = 0; at < big.size(); at += kMiB)
    folded = (folded ^ fnv(std::string_view(big).substr(at, kMiB))) * kFnvPrime;
  EXPECT_EQ(fingerprint(big), hex(folded));
}

TEST(ChunkArithmetic, ConflictBodyGivesTheResumeIndex) {
  struct Case {
    std::string body;
    std::uint32_t total, expected;
  };
  // The first "(n/m)" in the body counts, and n is taken only while it is below the caller's
  // total; otherwise the upload starts at 0. The m in the body is not compared with the total, so
  // "(3/99999999999)" still gives 3. 4294967296 is one more than 32 bits hold and must not wrap
  // into a usable index. Leading zeros are accepted.
  const std::vector<Case> cases = {
      {R"j({"error":"chunks incomplete (3/10)"})j", 10, 3},
      {"(12/10)", 10, 0},
      {"(10/10)", 10, 0},
      {"(３/10)", 10, 0}, // full-width digits are no number
      {"(3/99999999999)", 10, 3},
      {"(4294967296/5)", 5, 0},
      {"(00002/5)", 5, 2},
      {"missing 3 of 10", 10, 0},
      {"(1/3) then (2/3)", 3, 1},
      {"", 3, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resume_index_from_conflict(c.body, c.total), c.expected) << c.body;
}

TEST_F(ChunkedUploadTest, ChunksGoOutAsFileSlicesWithoutContentType) {
  // Two full chunks and one byte, so the last slice is as short as it can be.
  const std::string bytes = random_bytes(8'388'609, 3);
  const fs::path flac = flac_with(bytes);
  auto r = upload(flac);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, "job-chunked");
  EXPECT_FALSE(fs::exists(flac));

  const auto chunks = sent("/upload_chunk");
  ASSERT_EQ(chunks.size(), 3u);
  const std::string id = param(chunks[0].target, "upload_id");
  // The id is "u", digits, a dash and this process's id. It consists of characters that need no
  // escaping in a query.
  EXPECT_THAT(id, ::testing::MatchesRegex("u[0-9]+-" + std::to_string(::getpid())));
  EXPECT_EQ(chunks[0].target, "/upload_chunk?upload_id=" + id + "&idx=0");
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chunks[i].target, "/upload_chunk?upload_id=" + id + "&idx=" + std::to_string(i));
    // substr stops at the end of the data, so for i = 2 the expected body is the single byte left
    // after 8,388,608.
    EXPECT_EQ(chunks[i].body, bytes.substr(i * 4'194'304, 4'194'304));
    EXPECT_EQ(chunks[i].header("Content-Type"), std::nullopt);
    EXPECT_EQ(chunks[i].header("Expect"), std::nullopt);
    EXPECT_EQ(chunks[i].header("X-App-Token"), kToken);
  }
  // One report before the first chunk, one after each of the three, and a closing one, which is
  // why {3, 3} appears twice.
  EXPECT_EQ(progress_, (std::vector<Progress>{{0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 3}}));
  EXPECT_THAT(awake_at_chunks_, ElementsAre(1, 1, 1));
  EXPECT_EQ(keep_awake_.active(), 0);
  // The whole object is compared, so an additional field in the event would fail here as well. A
  // start of 0 means nothing was resumed.
  EXPECT_EQ(events("upload_start").at(0),
            json::parse(R"({"bytes":8388609,"start":0,"total":3})").value());
  EXPECT_EQ(events("upload_chunk").size(), 3u);
  EXPECT_EQ(events("upload_sent").size(), 1u);
  EXPECT_FALSE(record().has_value()); // the job id ends the record
  EXPECT_TRUE(sent("/upload_asr_cache").empty());
}

TEST_F(ChunkedUploadTest, ProcessUploadedFormAndAsrCache) {
  struct Case {
    const char* label;
    ProcessRequest request;
    std::string profiles, dictionary;
    std::vector<std::string> fields;
    bool cache_sent;
  };
  // Optional fields are left out when they carry nothing: zero speakers, empty profiles, an empty
  // dictionary, alt_diarize off. The layout differs: an unset one is omitted, while a set but
  // empty one is sent with an empty value. The ASR cache goes out only together with alt_diarize,
  // so "bare" has a cache that must stay unsent. The order of the names is part of the
  // expectation.
  const std::vector<Case> cases = {
      {"bare",
       {"/rec/a.wav", 0, true, false, std::nullopt, std::nullopt, "CACHE"},
       "",
       "",
       {"upload_id", "total_chunks", "filename", "skip_summary"},
       false},
      {"everything",
       {"/rec/a.wav", 2, false, true, "", std::nullopt, "Q0FDSEU="},
       "{}",
       R"({"terms":{"a":"b"}})",
       {"upload_id", "total_chunks", "filename", "skip_summary", "num_speakers", "speaker_profiles",
        "dictionary", "alt_diarize", "audio_layout"},
       true},
      {"alt_diarize without cache",
       {"/rec/a.wav", 0, true, true, "stereo", std::nullopt, std::nullopt},
       "{}",
       "",
       {"upload_id", "total_chunks", "filename", "skip_summary", "speaker_profiles", "alt_diarize",
        "audio_layout"},
       false},
  };
  // The cache's answer does not matter.
  server_.script("POST", "/upload_asr_cache", {{500, {}, "no"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    request_ = c.request;
    // The server keeps the requests of earlier cases, so the ones of this case start at this
    // position.
    const std::size_t before = server_.request_count();
    // 5 MiB is one full chunk and a part, hence the total_chunks of 2 expected below.
    auto r = upload(flac_of_size(5 * kMiB), c.profiles, c.dictionary);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const auto all = server_.requests();
    std::vector<RecordedRequest> mine(all.begin() + before, all.end());
    const RecordedRequest& last = mine.back();
    ASSERT_EQ(last.path, "/process_uploaded");
    EXPECT_EQ(last.header("Content-Type"), "application/x-www-form-urlencoded");
    const auto fields = fields_of(last.body);
    EXPECT_EQ(names_of(fields), c.fields);
    const std::string id = fields.at(0).second;
    EXPECT_EQ(fields.at(1).second, "2");
    EXPECT_EQ(fields.at(2).second, "audio.flac");
    EXPECT_EQ(fields.at(3).second, c.request.skip_summary ? "true" : "false");
    // Two chunk requests come before the form, so there is always an entry here. It is the cache
    // if one was sent, otherwise the last chunk.
    const RecordedRequest& before_last = mine[mine.size() - 2];
    EXPECT_EQ(before_last.path == "/upload_asr_cache", c.cache_sent);
    if (c.cache_sent) {
      EXPECT_EQ(before_last.target, "/upload_asr_cache?upload_id=" + id);
      EXPECT_EQ(before_last.body, *c.request.asr_cache);
      // These positions hold for the "everything" case alone, where no optional field is missing:
      // 4 is num_speakers, 6 the dictionary and 8 the layout. The dictionary is compared in its
      // percent-encoded form because fields_of does not decode.
      EXPECT_EQ(fields.at(4).second, "2");
      EXPECT_EQ(fields.at(6).second, "%7B%22terms%22%3A%7B%22a%22%3A%22b%22%7D%7D");
      EXPECT_EQ(fields.at(8).second, "");
    }
  }
}

// A stored record whose fingerprint matches the file is probed first with a request to
// /process_uploaded. A job id in the answer ends the upload at once; a 409 keeps the stored id and
// names the chunk to go on from, or 0 if it names none that is usable; a 500 leads to a new id and
// all chunks. If the fingerprint differs, the record is ignored without a probe.
TEST_F(ChunkedUploadTest, ResumeFollowsTheStoredRecordAndTheProbe) {
  constexpr std::uint64_t kSize = 9 * 4'194'304 + 100; // 10 chunks
  struct Case {
    const char* label;
    std::optional<ScriptedAnswer> probe; // none: no probe is expected
    bool hash_matches;
    bool stored_id;        // chunks go under the stored id
    std::vector<int> sent; // chunk indexes
  };
  const ScriptedAnswer done{200, {}, R"({"call_id":"job-done"})"};
  const std::vector<Case> cases = {
      {"409 (3/10)",
       ScriptedAnswer{409, {}, R"j({"error":"x (3/10)"})j"},
       true,
       true,
       {3, 4, 5, 6, 7, 8, 9}},
      {"409 (12/10)",
       ScriptedAnswer{409, {}, "(12/10)"},
       true,
       true,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"409 full-width",
       ScriptedAnswer{409, {}, "(３/10)"},
       true,
       true,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"409 no pattern",
       ScriptedAnswer{409, {}, "incomplete"},
       true,
       true,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"probe has the job", done, true, true, {}},
      {"probe fails", ScriptedAnswer{500, {}, ""}, true, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"other file", std::nullopt, false, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  const std::string stored = "u1700000000000000000-42";
  server_.keep_bodies(false); // 40 MB a case
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path flac = flac_of_size(kSize);
    const std::string actual = fingerprint_of(flac);
    const std::string hash = c.hash_matches ? actual : "0000000000000000";
    store(stored, 10, hash, kSize);
    // The answers are listed in the order of the calls: first the one for the probe, if the case
    // expects one, then the job for the request that follows the chunks.
    std::vector<ScriptedAnswer> answers;
    if (c.probe)
      answers.push_back(*c.probe);
    answers.push_back(done);
    server_.script("POST", "/process_uploaded", answers);
    const std::size_t chunks_before = sent("/upload_chunk").size();
    const std::size_t probes_before = sent("/process_uploaded").size();

    // Watch the record as the first chunk goes out.
    std::optional<UploadResume> during;
    server_.fallback([&](const RecordedRequest& r) {
      if (r.path == "/upload_chunk" && !during)
        during = record();
      return chunks_.answer(r).value_or(ScriptedAnswer{404, {}, ""});
    });

    auto r = upload(flac);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, "job-done");
    EXPECT_EQ(chunk_indexes(chunks_before), c.sent);
    // Two requests are the probe and the one after the chunks. It is one when there was no probe,
    // or when the probe already returned the job.
    EXPECT_EQ(sent("/process_uploaded").size() - probes_before,
              c.probe && !c.sent.empty() ? 2u : 1u);
    EXPECT_FALSE(record().has_value());
    if (c.sent.empty()) {
      EXPECT_EQ(progress_, (std::vector<Progress>{{10, 10}}));
      continue;
    }
    const auto chunk = sent("/upload_chunk").at(chunks_before);
    // Compared with the flag so that both directions are checked: a resumed upload must use the
    // stored id, a fresh one must not.
    EXPECT_EQ(param(chunk.target, "upload_id") == stored, c.stored_id);
    ASSERT_TRUE(during.has_value());
    EXPECT_EQ(during->upload_id, param(chunk.target, "upload_id"));
    // Also holds for "other file": the new upload replaces the old record with its own fingerprint
    // under the same recording path.
    EXPECT_EQ(during->hash, actual);
    EXPECT_EQ(during->size, kSize);
    EXPECT_EQ(during->total_chunks, 10u);
    // A resumed upload starts its progress at the chunks already there: {3, 10} for the first
    // case, not {0, 10}.
    EXPECT_EQ(progress_.front(), Progress(c.sent.front(), 10));
  }
}

TEST_F(ChunkedUploadTest, ChunkRetriesAndGivingUp) {
  struct Case {
    const char* label;
    std::uint32_t index; // the failing chunk
    ScriptedAnswer answer;
    bool refused; // the whole service is unreachable
    std::size_t attempts;
    bool final;
    std::string message; // prefix when it ends with "…"
    bool record_kept;
  };
  // The message counts chunks from 1 and the resume part counts the chunks already stored, so a
  // failure at index 2 reads "chunk 3/5" and "2/5". Temporary failures take five attempts and keep
  // the record for a later run; the 413 is final after one attempt and drops it. The redirect
  // points back to the chunk route, and is retried as a failure instead of being followed.
  const std::vector<Case> cases = {
      {"503",
       2,
       {503, {}, ""},
       false,
       5,
       false,
       "chunked upload failed: chunk 3/5 status 503 Service Unavailable (resume: 2/5 到達)",
       true},
      {"413", 1, {413, {}, ""}, false, 1, true, "文字起こしに失敗しました", false},
      {"3xx not followed",
       0,
       {302, {{"Location", "/upload_chunk?upload_id=x&idx=0"}}, ""},
       false,
       5,
       false,
       "chunked upload failed: chunk 1/5 status 302 Found (resume: 0/5 到達)",
       true},
      {"cut",
       3,
       {200, {}, "x", 0ms, true},
       false,
       5,
       false,
       "chunked upload failed: chunk 4/5 failed: …",
       true},
      {"refused", 0, {}, true, 5, false, "chunked upload failed: chunk 1/5 failed: …", true},
  };
  server_.keep_bodies(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this the chunk that failed in the previous case would go on failing and stop the
    // upload at the wrong index.
    chunks_.clear_faults();
    chunks_.fault(c.index, c.answer);
    pauses_.clear();
    const std::size_t before = sent("/upload_chunk").size();
    // Four full chunks and 7 bytes make the five chunks the messages speak of.
    const auto flac = flac_of_size(4 * 4'194'304 + 7);
    // Taken before the upload, since a finished upload removes the file.
    const auto hash = fingerprint_of(flac);
    std::expected<std::string, ServerFailure> r;
    if (c.refused) {
      std::string origin; // of a server that has gone: its port refuses
      {
        fakes::FakeHttpsServer gone;
        origin = gone.origin();
      }
      r = upload_audio_chunks({flac, &request_, "{}", ""}, {origin, kToken}, env_);
    } else {
      r = upload(flac);
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().final, c.final);
    if (c.message.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so cutting three bytes leaves the fixed part of
      // the message. The error text that follows is left open.
      EXPECT_THAT(r.error().message,
                  ::testing::StartsWith(c.message.substr(0, c.message.size() - 3)));
      EXPECT_THAT(r.error().message,
                  ::testing::EndsWith(" (resume: " + std::to_string(c.index) + "/5 到達)"));
    } else {
      EXPECT_EQ(r.error().message, c.message);
    }
    // In the refused case the requests go to the closed port and not to server_, so there are no
    // indexes to look at.
    if (!c.refused) {
      const auto idx = chunk_indexes(before);
      EXPECT_EQ(std::count(idx.begin(), idx.end(), int(c.index)), std::ptrdiff_t(c.attempts));
      // The failing chunk is the last one requested: the upload stops there and does not go on to
      // later chunks.
      EXPECT_EQ(idx.back(), int(c.index));
    }
    // Five attempts have four gaps, each twice as long as the one before. They add up to 30
    // seconds, which is the 30,000 ms the event reports on the manual clock.
    const auto wanted_pauses = std::vector<std::chrono::seconds>{2s, 4s, 8s, 16s};
    EXPECT_EQ(pauses_, c.attempts == 5 ? wanted_pauses : std::vector<std::chrono::seconds>{});
    const auto stored = record();
    EXPECT_EQ(stored.has_value(), c.record_kept);
    if (stored) {
      EXPECT_EQ(stored->hash, hash);
    }
    const json::Value failed = events("upload_failed").back();
    EXPECT_EQ(failed["idx"], c.index);
    EXPECT_EQ(failed["attempts"], c.attempts);
    EXPECT_EQ(failed["permanent"], c.final);
    EXPECT_EQ(failed["ms"], c.attempts == 5 ? 30'000 : 0);
    if (!c.final) {
      EXPECT_THAT(r.error().message, HasSubstr(failed["err"].get<std::string>()));
    }
    EXPECT_EQ(keep_awake_.active(), 0);
    // A record left behind would make the next case begin with a probe and possibly skip chunks.
    clear_upload_resume(key());
  }
}

TEST_F(ChunkedUploadTest, ChunkStoredOnItsThirdAttemptCountsThePauses) {
  // Counts refusals over all chunk requests. As chunks go out one after another, both fall on
  // index 0, whose third attempt is stored.
  int refused = 0;
  server_.fallback([&](const RecordedRequest& r) {
    if (r.path == "/upload_chunk" && refused < 2) {
      ++refused;
      return ScriptedAnswer{503, {}, ""};
    }
    return chunks_.answer(r).value_or(ScriptedAnswer{404, {}, ""});
  });
  auto r = upload(flac_of_size(4 * kMiB + 1));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(pauses_, (std::vector<std::chrono::seconds>{2s, 4s}));
  const auto stored = events("upload_chunk");
  ASSERT_EQ(stored.size(), 2u);
  // The time includes the pauses: 2 s and 4 s on the manual clock are 6000 ms. The second chunk
  // adds nothing, so the whole upload reports 6000 as well.
  EXPECT_EQ(stored[0], json::parse(R"({"attempts":3,"idx":0,"ms":6000,"total":2})").value());
  EXPECT_EQ(stored[1]["attempts"], 1);
  EXPECT_EQ(events("upload_sent").at(0), json::parse(R"({"ms":6000,"total":2})").value());
}

TEST_F(ChunkedUploadTest, ProcessUploadedAnswers) {
  struct Case {
    const char* label;
    ScriptedAnswer answer;
    std::optional<std::string> job;
    bool final;
    std::string message; // prefix
    bool record_kept;
  };
  // Any answer that leaves the outcome open, such as a missing call_id, an unreadable body, a 409,
  // a 500 or a cut connection, is not final and keeps the record so that a later try can resume. A
  // job id or a 400 settles the upload, and the record goes.
  const std::vector<Case> cases = {
      {"job", {200, {}, R"({"call_id":"job-5"})"}, "job-5", false, "", false},
      {"201 job", {201, {}, R"({"call_id":"job-6","x":1})"}, "job-6", false, "", false},
      {"no call_id", {200, {}, R"({"id":"job"})"}, {}, false, "server returned no call_id", true},
      {"not json", {200, {}, "<html>"}, {}, false, "decode failed: ", true},
      {"409",
       {409, {}, R"j({"error":"chunks incomplete (1/3)"})j"},
       {},
       false,
       "process_uploaded 409 (chunks incomplete: 1/3)",
       true},
      {"500", {500, {}, ""}, {}, false, "server status 500 Internal Server Error", true},
      {"400", {400, {}, ""}, {}, true, "文字起こしに失敗しました", false},
      {"cut", {200, {}, "x", 0ms, true}, {}, false, "process_uploaded failed: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // No record exists when a case starts, so there is no probe and this answer meets the request
    // that follows the chunks.
    server_.script("POST", "/process_uploaded", {c.answer});
    auto r = upload(flac_of_size(8 * kMiB + 1));
    EXPECT_EQ(record().has_value(), c.record_kept);
    if (c.job) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, *c.job);
      EXPECT_EQ(progress_.back(), Progress(3, 3));
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().final, c.final);
    EXPECT_THAT(r.error().message, ::testing::StartsWith(c.message));
    // Keeps the next case from starting with a probe, which would use up its scripted answer.
    clear_upload_resume(key());
  }
}

// ---- the record store ---------------------------------------------------------------------

TEST_F(ProcessingTest, UploadRecordsAgeOutAndAreWrittenCompactInKeyOrder) {
  const fs::path file = data() / "upload_state.json";
  const std::uint64_t now = 1'800'000'000;
  // The limit is 144,000 seconds, or 40 hours, and is exclusive: a record aged 143,999 s is still
  // found, one aged exactly 144,000 s is not.
  const UploadResume fresh{"u1-2", 3, "00000000000000aa", 9, std::int64_t(now - 143'999)};
  const UploadResume old{"u3-4", 3, "00000000000000bb", 9, std::int64_t(now - 144'000)};
  save_upload_resume("/a.wav", fresh, now - 143'999);
  // This save runs one second before the first record's created_at, and the file below shows that
  // a record dated slightly ahead of the clock is kept.
  save_upload_resume("/b.wav", old, now - 144'000);
  EXPECT_EQ(read_all(file),
            R"({"/a.wav":{"created_at":1799856001,"hash":"00000000000000aa","size":9,)"
            R"("total_chunks":3,"upload_id":"u1-2"},"/b.wav":{"created_at":1799856000,)"
            R"("hash":"00000000000000bb","size":9,"total_chunks":3,"upload_id":"u3-4"}})");
  EXPECT_EQ(find_upload_resume("/a.wav", now), fresh);
  EXPECT_EQ(find_upload_resume("/b.wav", now), std::nullopt);

  save_upload_resume("/c.wav", fresh, now);
  const json::Value state = load_upload_state();
  EXPECT_TRUE(state.contains("/a.wav"));
  EXPECT_FALSE(state.contains("/b.wav")); // dropped on the next save
}

TEST_F(ProcessingTest, UploadStateEntriesThatAreNotCurrentRecords) {
  const fs::path file = data() / "upload_state.json";
  const std::uint64_t now = 1'800'000'000;
  struct Case {
    const char* label;
    std::string entry;
    bool found;        // by find_upload_resume
    bool kept_on_save; // by keep_recent_upload_entries
  };
  const std::string rest = R"("hash":"h","size":1,"total_chunks":1)";
  // Looking up and saving apply different rules. A lookup needs a complete record with a
  // well-formed id; "u5-6&idx=9" is refused, as it would add a second idx to the chunk query.
  // Saving looks only at created_at, so entries with an odd id or missing fields stay until they
  // age out. The time must be a non-negative integer within the signed 64-bit range, which
  // 18446744073709551615 exceeds.
  const std::vector<Case> cases = {
      {"good", R"({"created_at":1799999999,"upload_id":"u5-6",)" + rest + "}", true, true},
      {"negative", R"({"created_at":-1,"upload_id":"u5-6",)" + rest + "}", false, false},
      {"float", R"({"created_at":1799999999.0,"upload_id":"u5-6",)" + rest + "}", false, false},
      {"text", R"({"created_at":"1799999999","upload_id":"u5-6",)" + rest + "}", false, false},
      {"huge", R"({"created_at":18446744073709551615,"upload_id":"u5-6",)" + rest + "}", false,
       false},
      {"foreign id", R"({"created_at":1799999999,"upload_id":"u5-6&idx=9",)" + rest + "}", false,
       true},
      {"id without u", R"({"created_at":1799999999,"upload_id":"5-6",)" + rest + "}", false, true},
      {"missing field", R"({"created_at":1799999999,"upload_id":"u5-6"})", false, true},
      {"not an object", R"([1,2])", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_all(file, R"({"/x.wav":)" + c.entry + "}");
    EXPECT_EQ(find_upload_resume("/x.wav", now).has_value(), c.found);
    json::Value state = load_upload_state();
    keep_recent_upload_entries(state, now);
    EXPECT_EQ(state.contains("/x.wav"), c.kept_on_save);
  }
  // Contents that are not a JSON object are read as an empty state, and the next save replaces
  // them with a file holding just the new record.
  for (const std::string text : {"not json", "[1]", "\"s\"", ""}) {
    write_all(file, text);
    EXPECT_EQ(load_upload_state(), json::Value::object()) << text;
    save_upload_resume("/y.wav", {"u1-1", 1, "h", 1, 5}, 5);
    EXPECT_EQ(load_upload_state().size(), 1u) << text;
  }
}

TEST_F(ProcessingTest, ClearingAPathWithoutRecordLeavesTheFileAlone) {
  const fs::path file = data() / "upload_state.json";
  const std::string text = "{\n  \"/a.wav\": {\"created_at\": 1}\n}\n"; // expired, not compact
  write_all(file, text);
  const auto written = fs::last_write_time(file);
  // The store writes compact JSON, so a rewrite would lose the spaces and line breaks; the time
  // stamp also catches one that left the text equal.
  clear_upload_resume("/other.wav");
  EXPECT_EQ(read_all(file), text);
  EXPECT_EQ(fs::last_write_time(file), written);
  clear_upload_resume("/a.wav");
  EXPECT_EQ(read_all(file), "{}");
}

// Saving reads the file, changes it and writes it back. If two threads did this at once without
// excluding each other, one record would be lost and the final count would fall below 20 rounds of
// 4.
TEST_F(ProcessingTest, UploadsSavingAtTheSameMomentKeepBothRecords) {
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([round, t] {
        save_upload_resume("/r" + std::to_string(round) + "-" + std::to_string(t) + ".wav",
                           {"u1-1", 1, "h", 1, 100}, 100);
      });
    for (auto& t : threads)
      t.join();
  }
  EXPECT_EQ(load_upload_state().size(), 80u);
}

// ---- end to end ---------------------------------------------------------------------------

TEST_F(ChunkedUploadTest, LargeRecordingIsCutOffAndResumedThroughTranscribeOnly) {
  // White noise barely compresses: about 9 MB of FLAC, three chunks.
  const fs::path wav = dir_.path() / "noise.wav";
  // 290 s of 16 kHz mono in 16-bit samples is 9,280,000 bytes. The FLAC has to stay above
  // 8,388,608 bytes to need a third chunk, so a shorter or more compressible recording would break
  // the indexes below. The seed keeps the noise the same.
  auto made = platform::run_to_end(
      platform::system_process_launcher(),
      {"ffmpeg",
       {"-v", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=d=290:c=white:r=16000:a=0.5:seed=7",
        "-ar", "16000", "-ac", "1", wav.string()},
       true,
       true});
  ASSERT_TRUE(made && made->exit_code == 0);
  server_.script("GET", "/result", {{200, {}, R"({"transcript":"SPEAKER_00: はい\n"})"}});
  std::vector<int> awake_at_results;
  server_.fallback([&](const RecordedRequest& r) {
    (r.path == "/result" ? awake_at_results : awake_at_chunks_).push_back(keep_awake_.active());
    return chunks_.answer(r).value_or(ScriptedAnswer{404, {}, ""});
  });
  // The fault stays until clear_faults, so it hits all five attempts at chunk 1 and the first run
  // cannot get past it.
  chunks_.fault(1, {200, {}, "x", 0ms, true});

  platform::ManualClock key_clock;
  TranscribeEnv tenv;
  tenv.clock = &key_clock;
  tenv.launcher = &platform::system_process_launcher();
  tenv.ffmpeg = [] { return std::string("ffmpeg"); };
  // Runs the real server step with the fixture's environment, so the upload, its pauses and its
  // record are the ones tested above.
  tenv.process = [this](const ProcessRequest& r) { return process_on_server(r, env_); };
  TranscribeRequest request;
  request.audio_path = wav.string();

  auto first = transcribe_only(request, tenv);
  ASSERT_FALSE(first.has_value());
  // The caller gets only the marker; the actual cause is written to pending_debug.log.
  EXPECT_EQ(first.error(), "OFFLINE_PENDING");
  EXPECT_THAT(read_all(data() / "pending_debug.log"),
              HasSubstr("detail=chunked upload failed: chunk 2/3 failed: "));
  EXPECT_THAT(read_all(data() / "pending_debug.log"), HasSubstr(" (resume: 1/3 到達)\n"));
  EXPECT_THAT(chunk_indexes(), ElementsAre(0, 1, 1, 1, 1, 1));
  const auto kept = find_upload_resume(wav.string(), clock_.unix_seconds());
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->total_chunks, 3u);

  chunks_.clear_faults();
  auto second = transcribe_only(request, tenv);
  ASSERT_TRUE(second.has_value()) << second.error();
  // The first run made six chunk requests, so this lists those of the second. Resuming depends on
  // an equal fingerprint, so both runs have to produce identical FLAC bytes.
  EXPECT_THAT(chunk_indexes(6), ElementsAre(1, 2));
  const auto chunks = sent("/upload_chunk");
  EXPECT_EQ(param(chunks.back().target, "upload_id"), kept->upload_id);
  // Chunk 0 came from the first run and chunks 1 and 2 from the second; together they must make up
  // the full recorded size.
  EXPECT_EQ(chunks_.assembled(kept->upload_id).size(), kept->size);
  // The first run failed before it reached this route, so entry 0 is the second run's probe, sent
  // with the stored id.
  EXPECT_THAT(sent("/process_uploaded").at(0).body, HasSubstr("upload_id=" + kept->upload_id));
  EXPECT_FALSE(find_upload_resume(wav.string(), clock_.unix_seconds()).has_value());
  EXPECT_TRUE(std::ranges::all_of(awake_at_chunks_, [](int n) { return n == 1; }));
  EXPECT_THAT(awake_at_results, ::testing::Each(0));
  EXPECT_EQ(keep_awake_.active(), 0);
  EXPECT_TRUE(temporary_flacs().empty());
}

} // namespace
} // namespace tesmera::processing::testing
