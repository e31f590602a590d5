// The updater against an HTTPS fake serving a manifest and packages signed at test time with a
// throwaway minisign key, installing into a scratch installation folder.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "config/build_config.hpp"
#include "fake_https_server.hpp"
#include "shell/desktop_entry_exec.hpp"
#include "shell/updater.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace tesmera::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Exercises the updater's check, download, install and start-up clean-up against real folders and
// a local HTTPS server. The helpers write files, build gzip tar packages and take snapshots of
// trees; the fixture adds two signing keys, an old installation and settings that point at the
// server. A typical test scripts a manifest or package, calls one stage, then compares the folders
// with what they held before. The tests of interrupted installs run this same program again as a
// child, which tells its role from an environment variable.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates missing parent folders and replaces an existing file. The stream is a temporary, so it
// is flushed and closed before the permissions are set, and setting them explicitly makes the mode
// independent of the umask.
void write_file(const fs::path& p, std::string_view bytes, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  fs::permissions(p, perms);
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating zero that sodium writes; it is cut off here. Three
  // input bytes give a length of 5 and a string of 4 characters.
  out.resize(out.size() - 1);
  return out;
}

// Every path below `root` with its content (links as "-> target"), to compare trees.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // Links are tested first because is_regular_file follows them: a link to a file would
    // otherwise be recorded as that file's content, and replacing one by the other would go
    // unnoticed.
    if (it->is_symlink())
      tree[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      tree[rel] = read_file(it->path());
    else
      tree[rel] = "/";
  }
  return tree;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  // Directory order is unspecified, while callers compare the result with fixed lists or pick an
  // entry by its index.
  std::sort(names.begin(), names.end());
  return names;
}

// Installs the package file, opened as the updater holds a downloaded one.
std::expected<void, std::string> install_file(const fs::path& package,
                                              const fs::path& installation) {
  // The descriptor remains this function's to close, whether the install succeeds or fails.
  const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected("the test package cannot be opened");
  auto installed = install_update(fd, installation);
  ::close(fd);
  return installed;
}

// The bytes of a downloaded package.
std::string bytes_of(const UpdatePackage& package) {
  std::string bytes;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    // pread takes its own offset, so the result does not depend on where the download left the
    // file position, and does not move it. An error ends the loop like the end of the file, which
    // a caller sees as content that is too short.
    const ssize_t n = ::pread(package.fd(), buffer, sizeof buffer, at);
    if (n <= 0)
      return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

// One member of a test archive. The mode comes last so that most entries can leave it out; data is
// ignored for folders and fifos.
struct Entry {
  enum Kind { File, Dir, Link, HardLink, Fifo } kind;
  std::string name;
  std::string data; // File: content; Link, HardLink: target
  unsigned mode = 0644;
};

// Writes the entries in the given order and under the given names, with no check or clean-up,
// which is what lets tests build packages with repeated names, climbing paths or links placed
// ahead of the files that would pass through them.
void make_tar_gz(const fs::path& out, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_perm(en, e.mode);
    switch (e.kind) {
    case Entry::File:
      archive_entry_set_filetype(en, AE_IFREG);
      // In a tar file the header with the size precedes the content, so the size has to be known
      // before the header is written.
      archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
      break;
    case Entry::Dir:
      archive_entry_set_filetype(en, AE_IFDIR);
      break;
    case Entry::Link:
      archive_entry_set_filetype(en, AE_IFLNK);
      archive_entry_set_symlink(en, e.data.c_str());
      break;
    case Entry::HardLink:
      // A hard link carries only the path of its target: no size is set here, and no content is
      // written after the header.
      archive_entry_set_filetype(en, AE_IFREG);
      archive_entry_set_hardlink(en, e.data.c_str());
      break;
    case Entry::Fifo:
      archive_entry_set_filetype(en, AE_IFIFO);
      break;
    }
    archive_write_header(a, en);
    if (e.kind == Entry::File)
      archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// A full path is needed because run_program uses posix_spawn, which does not search PATH.
constexpr const char* kMinisign = "/usr/bin/minisign";
constexpr const char* kOldProgram = "#!/bin/sh\necho 'Tesmera 0.4.99'\n";
constexpr const char* kDesktopEntry = "share/applications/com.tesmera.desktop.desktop";
// The list of installed files as the install rules write it.
const std::string kListed =
    std::string("# Tesmera installation\nbin/tesmera\n") + kDesktopEntry + "\n";

// An installation of the old version as `cmake --install` leaves it.
void install_old_version(const fs::path& folder) {
  write_file(folder / "bin" / "tesmera", kOldProgram, fs::perms(0755));
  write_file(folder / kDesktopEntry, "old\n");
  write_file(folder / kInstallationMarker, kListed);
}

class UpdaterTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kMinisign)) << "minisign is needed (scripts/setup installs it)";
    fs::create_directories(keys);
    make_key(keys / "good");
    // This key's public half is never put into the settings, so a package signed with it must be
    // refused even though the signature itself is well formed.
    make_key(keys / "other");
    settings.manifest_url = server.origin() + "/update-linux.json";
    // The setting holds the base64 form of the whole .pub file, its comment line included, rather
    // than just the key line inside it.
    settings.public_key = base64(read_file(keys / "good.pub"));
    settings.extra_ca_file = fakes::TestCertificates::for_this_run().ca_file.string();
    install_old_version(installation);
    fs::create_directories(downloads);
  }

  void make_key(const fs::path& stem) {
    // With -W the secret key gets no password, so neither this call nor the later signing stops to
    // ask for one.
    auto run = testing::run_program(
        {kMinisign, "-G", "-W", "-p", stem.string() + ".pub", "-s", stem.string() + ".key"},
        dir.path(), {});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  // The .minisig text of `file`; `legacy` signs the file itself instead of its digest.
  std::string sign(const fs::path& file, const std::string& key = "good", bool legacy = false,
                   const std::string& trusted_comment = "tesmera 9.9.9") {
    // The signature file lies beside the signed file and is overwritten when the same file is
    // signed again. Callers work with the returned text, so earlier signatures of that file stay
    // usable.
    const fs::path sig = file.string() + ".minisig";
    std::vector<std::string> args{kMinisign, "-S",           "-s", (keys / (key + ".key")).string(),
                                  "-m",      file.string(),  "-x", sig.string(),
                                  "-t",      trusted_comment};
    if (legacy)
      args.push_back("-l");
    auto run = testing::run_program(args, dir.path(), {});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return read_file(sig);
  }

  // A package whose bin/tesmera is the real program, or a small script where only the bytes
  // matter.
  fs::path good_package(bool real_program = false) {
    // The path is the same for each call within a test, so a second call replaces the first
    // package.
    const fs::path out = dir / "good.tar.gz";
    const std::string program = real_program ? read_file(TESMERA_PROGRAM_PATH)
                                             : std::string("#!/bin/sh\necho 'Tesmera 9.9.9'\n");
    // The archive holds the program, the menu entry and the list that names them both. Install
    // tests further down show that a package without that list, or with a file the list leaves
    // out, is refused.
    make_tar_gz(out, {{Entry::Dir, "bin", "", 0755},
                      {Entry::File, "bin/tesmera", program, 0755},
                      {Entry::File, kDesktopEntry, "new\n"},
                      {Entry::File, std::string(kInstallationMarker), kListed}});
    return out;
  }

  void serve(const std::string& version, const fs::path& package, const std::string& signature) {
    json::Value m = json::Value::object();
    m["version"] = version;
    m["notes"] = "fixes";
    m["pub_date"] = "2026-12-01T00:00:00Z";
    m["url"] = server.origin() + "/tesmera.tar.gz";
    m["signature"] = signature;
    server.script("GET", "/update-linux.json", {{200, {}, json::write(m, json::Style::Compact)}});
    // The package is read now, so later changes to the file do not reach the server. Tests that
    // only check for updates pass a path that does not exist, which read_file turns into an empty
    // body.
    server.script("GET", "/tesmera.tar.gz", {{200, {}, read_file(package)}});
  }

  // Lets a test call the download without a check before it. The version has to agree with the
  // trusted comment that sign() uses by default, "tesmera 9.9.9", because the download compares
  // the two.
  UpdateManifest manifest_for(const std::string& signature) {
    UpdateManifest m;
    m.version = "9.9.9";
    m.url = server.origin() + "/tesmera.tar.gz";
    m.signature = signature;
    return m;
  }

  // Declared first because the paths below are built from it. Members are destroyed in reverse
  // order, so the folder is removed after the server and the settings are gone.
  TempDir dir;
  fs::path keys = dir / "keys";
  fs::path installation = dir / "opt" / "tesmera";
  fs::path downloads = dir / "downloads";
  fakes::FakeHttpsServer server;
  UpdaterSettings settings;
};

TEST(UpdaterVersions, CompareNumericallyPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  // Missing parts count as zero, so 1.2 equals 1.2.0, and leading zeros carry no weight, so 1.02
  // equals 1.2. Comparing as text would put 0.4.100 before 0.4.87; as numbers, 100 beats 87. An
  // empty part, as in "1.2." or "", or one with a letter gives no order at all instead of a guess.
  const Case cases[] = {
      {"1.2.10", "1.2.9", 1},        {"1.2.9", "1.2.9", 0},      {"1.2.8", "1.2.9", -1},
      {"1.2", "1.2.0", 0},           {"0.4.100", "0.4.87", 1},   {"1.02", "1.2", 0},
      {"1.2.", "1.2", std::nullopt}, {"1.x", "1", std::nullopt}, {"", "1", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST_F(UpdaterTest, CheckAnswersOnlyANewerVersion) {
  struct Case {
    const char* manifest;
    const char* running;
    bool update;
  };
  const Case cases[] = {
      {"1.2.10", "1.2.9", true},
      {"1.2.9", "1.2.9", false},
      {"1.2.8", "1.2.9", false},
      {"1.2", "1.2.0", false},
  };
  for (const Case& c : cases) {
    // Only the manifest matters here: the package path does not exist and the signature is a
    // dummy, so a check that needed either would fail.
    serve(c.manifest, dir / "none", "sig");
    auto found = check_for_update(settings, c.running);
    ASSERT_TRUE(found) << found.error();
    // There are two layers: the outer result tells whether the check worked, the inner optional
    // whether it found something newer. An equal or older version is therefore a success with
    // nothing inside.
    ASSERT_EQ(found->has_value(), c.update) << c.manifest << " vs " << c.running;
    if (c.update) {
      // The answer renames the manifest's notes to body and pub_date to date, and adds the running
      // version. The compact text is compared exactly, so the order of the keys counts too.
      EXPECT_EQ(json::write(update_answer(**found), json::Style::Compact),
                R"({"body":"fixes","currentVersion":"1.2.9","date":"2026-12-01T00:00:00Z",)"
                R"("version":"1.2.10"})");
    }
  }
}

// Without an endpoint or a key nothing was checked: a failure, never "no update".
TEST_F(UpdaterTest, CheckWithoutEndpointOrKeyFailsAndSendsNothing) {
  serve("9.9.9", dir / "none", "sig");
  struct Case {
    // A pointer to member selects the setting that the loop blanks, so one loop body covers both
    // the missing endpoint and the missing key.
    std::string UpdaterSettings::*off;
    bool installed;
    std::string_view error;
  };
  const Case cases[] = {
      {&UpdaterSettings::manifest_url, true, kUpdatesNotConfiguredText},
      {&UpdaterSettings::public_key, true, kUpdatesNotConfiguredText},
      {&UpdaterSettings::manifest_url, false, kDevelopmentBuildUpdateText},
  };
  for (const Case& c : cases) {
    UpdaterSettings s = settings;
    s.*c.off = "";
    auto found = check_for_update(s, "0.4.100");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), kUpdatesNotConfiguredText);

    UpdaterService::Options options;
    options.settings = [s] { return s; };
    options.current_version = "0.4.100";
    // Without this option the service takes itself for a development build. That text wins over
    // the missing endpoint, whereas check_for_update, which knows nothing of installations,
    // reports the missing settings in all three cases.
    if (c.installed)
      options.installation = [this] { return installation; };
    auto answer = UpdaterService(options).check();
    ASSERT_FALSE(answer) << c.error;
    EXPECT_EQ(answer.error(), c.error);
  }
  // The server is scripted and would have answered, so a count of zero proves that the refusal
  // came before any request.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(UpdaterTest, CheckFailsOnBadManifestsWithAClearText) {
  struct Case {
    fakes::ScriptedAnswer answer;
    const char* error_part;
  };
  // Begins with a comma and closes the object, so a case supplies only the opening fields. The
  // manifests built with it are complete apart from the one field under test.
  const std::string ok_rest = R"(,"notes":"","pub_date":"","signature":"s"})";
  // The oversized body is 1 MiB of spaces, sixteen times the limit of 64 KiB. It is not JSON
  // either, so the expected text also shows that the size is judged before the content.
  const Case cases[] = {
      {{404, {}, "missing"}, "the manifest answered 404 Not Found"},
      {{200, {}, std::string(1 << 20, ' ')}, "larger than 64 KiB"},
      {{200, {}, "{\"version\":"}, "not JSON"},
      {{200, {}, R"({"version":"1.x","url":"https://h/p")" + ok_rest}, "\"version\""},
      {{200, {}, R"({"version":"9.9.9","url":"http://h/p")" + ok_rest}, "\"url\""},
      {{200, {}, R"({"version":"9.9.9")" + ok_rest}, "\"url\" is missing"},
      {{200, {}, "[]"}, "not a JSON object"},
  };
  for (const Case& c : cases) {
    server.script("GET", "/update-linux.json", {c.answer});
    auto found = check_for_update(settings, "0.4.100");
    ASSERT_FALSE(found) << c.error_part;
    EXPECT_NE(found.error().find(c.error_part), std::string::npos) << found.error();
  }
  UpdaterSettings bad_key = settings;
  bad_key.public_key = base64("not a key");
  EXPECT_FALSE(check_for_update(bad_key, "0.4.100"));
}

TEST_F(UpdaterTest, DownloadStreamsAndVerifiesBothSignatureForms) {
  const fs::path package = good_package();
  const std::string size = std::to_string(fs::file_size(package));
  // The same package is signed in both forms, and both must pass with identical events and bytes.
  for (bool legacy : {false, true}) {
    const std::string signature = sign(package, "good", legacy);
    serve("9.9.9", package, signature);
    std::vector<std::string> events;
    std::uint64_t received = 0;
    auto file =
        download_update(settings, manifest_for(signature), downloads, [&](const DownloadEvent& e) {
          // How many progress events arrive depends on how the data is split on the way, so their
          // lengths are only added up. The remaining events are fixed and are compared as text, in
          // order.
          if (e.kind == DownloadEvent::Kind::Progress)
            received += e.chunk_length;
          else
            events.push_back(json::write(download_event_json(e), json::Style::Compact));
        });
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(bytes_of(*file), read_file(package));
    EXPECT_TRUE(names_in(downloads).empty()) << "the checked file has no name to be swapped by";
    EXPECT_EQ(received, fs::file_size(package));
    // The total is announced once at the start and equals the package size; the sum of the chunks
    // above must reach the same number.
    EXPECT_EQ(events, (std::vector<std::string>{R"({"started":{"contentLength":)" + size + "}}",
                                                R"({"finished":{}})"}));
  }
}

TEST_F(UpdaterTest, DownloadRefusesBadSignaturesAndLeavesNothing) {
  const fs::path package = good_package();
  const std::string good = sign(package);
  const fs::path copy = dir / "copy.tar.gz";
  fs::copy_file(package, copy);
  const std::string by_other_key = sign(copy, "other");
  std::string flipped = read_file(package);
  // Changes a single bit in the middle, so the length stays right and only the signature can
  // reveal the difference.
  flipped[flipped.size() / 2] ^= 0x01;
  std::string edited_comment = good;
  // 13 is the length of "tesmera 9.9.9". The replacement is just as long, so the signature text
  // keeps its shape and only the signed comment differs.
  edited_comment.replace(edited_comment.find("tesmera 9.9.9"), 13, "tesmera 9.9.8");
  // Drops the last line. The search starts at size - 2 to step over the final newline, so it finds
  // the one that ends the line before: for "a\nb\n" it starts at 2, finds 1 and keeps "a\n".
  const std::string truncated = good.substr(0, good.rfind('\n', good.size() - 2) + 1);
  // A genuine signature of an older release, offered under the newer manifest's version.
  const std::string older_release = sign(copy, "good", false, "tesmera 0.4.99");

  struct Case {
    const char* what;
    std::string body;
    std::string signature;
    const char* error_part;
  };
  // The error part ties each refusal to its own reason. In the last case the bytes and the
  // signature do belong together; only the version in the trusted comment disagrees with the
  // manifest, which is how an old release passed off as a new one is caught.
  const Case cases[] = {
      {"other key", read_file(package), by_other_key, "another key"},
      {"byte flipped", flipped, good, "does not match the file"},
      {"trusted comment edited", read_file(package), edited_comment, "trusted comment"},
      {".minisig truncated", read_file(package), truncated, "not a minisign signature"},
      {"signed for an older version", read_file(package), older_release,
       "not for version 9.9.9: its trusted comment must read \"tesmera 9.9.9\""},
  };
  for (const Case& c : cases) {
    server.script("GET", "/tesmera.tar.gz", {{200, {}, c.body}});
    auto file = download_update(settings, manifest_for(c.signature), downloads, {});
    ASSERT_FALSE(file) << c.what;
    EXPECT_NE(file.error().find(c.error_part), std::string::npos) << c.what << ": " << file.error();
    // A refused download must leave neither a partial file nor a complete one that failed its
    // check.
    EXPECT_TRUE(names_in(downloads).empty()) << c.what;
  }
}

TEST_F(UpdaterTest, DownloadTransportFailuresLeaveNothing) {
  const fs::path package = good_package();
  const std::string signature = sign(package);
  struct Case {
    fakes::ScriptedAnswer answer;
    const char* error_part;
  };
  Case cases[] = {
      {{200, {}, read_file(package)}, "download failed"},
      {{404, {}, "gone"}, "404 Not Found"},
  };
  // The body and the signature of this case are genuine, so the drop flag alone is what makes it
  // fail.
  cases[0].answer.drop = true;
  for (const Case& c : cases) {
    server.script("GET", "/tesmera.tar.gz", {c.answer});
    auto file = download_update(settings, manifest_for(signature), downloads, {});
    ASSERT_FALSE(file) << c.error_part;
    EXPECT_NE(file.error().find(c.error_part), std::string::npos) << file.error();
    EXPECT_TRUE(names_in(downloads).empty());
  }
}

TEST_F(UpdaterTest, DownloadStopsAtTheSizeLimitAndLeavesNothing) {
  // Pins the default of 512 MiB before the next line lowers it for this test.
  EXPECT_EQ(settings.max_package_bytes, 512u * 1024 * 1024);
  settings.max_package_bytes = 1024 * 1024; // the same rule, at a size quick to send
  const fs::path package = good_package();
  const std::string signature = sign(package);
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with a Content-Length" : "without a Content-Length");
    fakes::ScriptedAnswer answer{200, {}, read_file(package)};
    // With the limit at 1 MiB this adds 2 MiB, so the answer is too large whatever the size of the
    // small package in front of it.
    answer.filler_bytes = 2 * settings.max_package_bytes;
    answer.chunked = !announced;
    server.script("GET", "/tesmera.tar.gz", {answer});
    std::uint64_t written = 0;
    auto file = download_update(settings, manifest_for(signature), downloads,
                                [&](const DownloadEvent& e) { written += e.chunk_length; });
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "download failed: the answer is larger than 1 MiB");
    // Without an announced length the limit can act only while the body arrives. Some data may
    // have been taken by then, but the reported chunks must not add up to more than the limit.
    EXPECT_LE(written, settings.max_package_bytes);
    if (announced) {
      EXPECT_EQ(written, 0u) << "the announced length alone refuses it";
    }
    EXPECT_TRUE(names_in(downloads).empty());
  }
}

TEST_F(UpdaterTest, InstallRefusesUnsafePackagesAndKeepsTheInstallation) {
  const Entry program{Entry::File, "bin/tesmera", "#!/bin/sh\n", 0755};
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* error_part;
  };
  const char* outside = "a name outside its folder";
  const char* leaving = "a link that leaves its folder";
  // A link target is judged from the link's own folder: from bin/up, "../../x" goes up to the root
  // and then out of it, and "bin/../../x" from the root ends in the same place. In "write through
  // a link" the link itself stays inside, but bin/tesmera would land in share. The entries ahead
  // of "no program" lack a list of files too, yet expect their own error, so unsafe members must
  // be reported before a missing list.
  const Case cases[] = {
      {"dot-dot", {program, {Entry::File, "../x", "x"}}, outside},
      {"dot-dot inside", {program, {Entry::File, "bin/../../x", "x"}}, outside},
      {"absolute", {program, {Entry::File, "/etc/x", "x"}}, outside},
      {"link to /", {program, {Entry::Link, "root", "/"}}, leaving},
      {"link climbing out", {program, {Entry::Link, "bin/up", "../../x"}}, leaving},
      {"link climbing after descending", {program, {Entry::Link, "l", "bin/../../x"}}, leaving},
      {"write through a link", {{Entry::Link, "bin", "share"}, program}, "through a link"},
      {"fifo", {program, {Entry::Fifo, "share/pipe", ""}}, "other than files"},
      {"hard link", {program, {Entry::HardLink, "bin/copy", "/etc/passwd"}}, "hard link"},
      {"no program", {{Entry::File, "share/readme", "x"}}, "no bin/tesmera"},
      {"no list of its files", {program}, "holds no .tesmera-installation"},
      {"a file its list does not name",
       {program,
        {Entry::File, ".tesmera-installation", "bin/tesmera\n"},
        {Entry::File, "share/extra", "x"}},
       "does not list share"},
      {"duplicate file", {program, program}, "File exists"},
  };
  const auto before = tree_of(installation);
  for (const Case& c : cases) {
    const fs::path package = dir / "bad.tar.gz";
    make_tar_gz(package, c.entries);
    auto installed = install_file(package, installation);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << installed.error();
    EXPECT_EQ(tree_of(installation), before) << c.what;
    // The package is unpacked in a folder beside the installation, so both a leftover of that
    // folder and a "../x" that escaped from it would show up in this listing.
    EXPECT_EQ(names_in(installation.parent_path()), std::vector<std::string>{"tesmera"}) << c.what;
    EXPECT_FALSE(fs::exists(dir / "x")) << c.what;
  }
  // A folder shared with other programs is never swapped.
  write_file(installation / "include" / "other.h", "");
  // This package is a good one, so the refusal can only come from include/other.h, which the
  // installation's own list does not name.
  auto shared = install_file(good_package(), installation);
  ASSERT_FALSE(shared);
  EXPECT_NE(shared.error().find("installation folder of its own"), std::string::npos);
  EXPECT_TRUE(fs::exists(installation / "include" / "other.h"));
  // Nor is anything beside it removed at a start.
  write_file(dir / "opt" / "tesmera.previous" / "keep", "");
  // The folder carries the name of a replaced version but has no list of installed files, so it
  // cannot be recognised as one and has to stay.
  finish_update_at_start(installation);
  EXPECT_TRUE(fs::exists(dir / "opt" / "tesmera.previous" / "keep"));
}

// A prefix shared with other programs, such as ~/.local after `cmake --install --prefix
// ~/.local`, and a folder of its own from before the list of installed files existed, are
// refused as they are; and nothing beside them is removed at a start.
TEST_F(UpdaterTest, InstallSwapsOnlyAFolderThatHoldsNothingButItsListedFiles) {
  const fs::path local = dir / "home" / ".local";
  // The prefix gets a valid list and the listed files, so the additional files below are the only
  // reason to refuse it.
  install_old_version(local);
  write_file(local / "share" / "keyrings" / "login.keyring", "secrets");
  write_file(local / "share" / "Trash" / "files" / "draft.txt", "draft");
  write_file(local / "lib" / "python3.11" / "site-packages" / "tool" / "__init__.py", "");
  // The opposite case: exactly the files of an installation, but no list that vouches for them.
  const fs::path unlisted = dir / "opt" / "old-tesmera";
  write_file(unlisted / "bin" / "tesmera", kOldProgram, fs::perms(0755));
  write_file(unlisted / kDesktopEntry, "old\n");
  struct Case {
    fs::path folder;
    std::string error_part;
  };
  // The first text stops after "also holds " because several foreign entries exist and the test
  // does not fix which of them is named.
  const Case cases[] = {
      {local, "updates need an installation folder of its own; " + local.string() + " also holds "},
      {unlisted, "holds no list of installed files (.tesmera-installation); install Tesmera "
                 "again into a folder of its own"},
  };
  const fs::path package = good_package();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    // Left by an earlier update that moved the whole folder aside.
    write_file(c.folder.string() + ".previous/share/keyrings/login.keyring", "older secrets");
    const auto before = tree_of(c.folder);
    auto installed = install_file(package, c.folder);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << installed.error();
    EXPECT_EQ(tree_of(c.folder), before);
    // The clean-up returns nothing, so its effect is judged by the trees: the folder is unchanged
    // and the old one beside it is still there.
    finish_update_at_start(c.folder);
    EXPECT_EQ(tree_of(c.folder), before);
    EXPECT_TRUE(fs::exists(c.folder.string() + ".previous/share/keyrings/login.keyring"));
  }
  // Beside a folder of its own, an old tree holding anything else stays and stops the update.
  const fs::path previous = dir / "opt" / "tesmera.previous";
  // A complete listed tree plus one foreign file: the list alone does not make a folder removable.
  install_old_version(previous);
  write_file(previous / "share" / "keyrings" / "login.keyring", "older secrets");
  finish_update_at_start(installation);
  EXPECT_TRUE(fs::exists(previous / "share" / "keyrings" / "login.keyring"));
  auto blocked = install_file(package, installation);
  ASSERT_FALSE(blocked);
  // The message names share/keyrings, the highest folder that is wholly foreign. The share folder
  // above it also holds the listed menu entry, and the file below would tell the user less about
  // what to move.
  EXPECT_EQ(blocked.error(),
            "the previous version cannot be removed: " + previous.string() +
                " also holds share/keyrings, which is not Tesmera's; move it away");
  EXPECT_EQ(read_file(installation / "bin" / "tesmera"), kOldProgram);
}

TEST_F(UpdaterTest, ServiceChecksDownloadsAndSwapsTheTree) {
  // The real program is packed because the installed copy is run below; the other tests only
  // compare bytes and use the script.
  const fs::path package = good_package(true);
  serve("9.9.9", package, sign(package));
  UpdaterService::Options options;
  options.settings = [this] { return settings; };
  options.current_version = "0.4.100";
  options.installation = [this] { return installation; };
  options.downloads = [this] { return installation.parent_path(); };
  UpdaterService updater(options);

  // Install depends on a download made earlier by the same service object, so calling it first
  // must fail and must not spoil the calls that follow.
  EXPECT_FALSE(updater.install()) << "nothing downloaded yet";
  auto answer = updater.check();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["version"], "9.9.9");
  int events = 0;
  auto downloaded = updater.download([&](const DownloadEvent&) { ++events; });
  ASSERT_TRUE(downloaded) << downloaded.error();
  // The start, at least one chunk and the finish make three; a larger package may bring more
  // chunks.
  EXPECT_GE(events, 3);
  auto installed = updater.install();
  ASSERT_TRUE(installed) << installed.error();

  auto run = testing::run_program({(installation / "bin" / "tesmera").string(), "--version"},
                                  dir.path(), {});
  // The manifest says 9.9.9, but the packed program is the one from this build and reports the
  // build's own version.
  EXPECT_EQ(run.out, std::string("Tesmera ") + config::kAppVersion + "\n");
  EXPECT_EQ(read_file(installation / "share/applications/com.tesmera.desktop.desktop"), "new\n");
  // The replaced tree is kept under the .previous name after the swap. It goes away only at the
  // next start, which the call below stands for.
  EXPECT_EQ(names_in(dir / "opt"), (std::vector<std::string>{"tesmera", "tesmera.previous"}));
  EXPECT_EQ(read_file(dir / "opt/tesmera.previous/bin/tesmera"), kOldProgram);

  finish_update_at_start(installation);
  EXPECT_EQ(names_in(dir / "opt"), std::vector<std::string>{"tesmera"});
}

// Whoever may write beside the installation may put another file where the download lies, or
// swap it after the signature was checked: the file checked is the file unpacked.
TEST_F(UpdaterTest, ServiceUnpacksTheVeryFileItChecked) {
  const fs::path package = good_package();
  serve("9.9.9", package, sign(package));
  const fs::path other = dir / "other.tar.gz";
  // This package has the same layout and a valid list, so it would install without complaint if
  // the service opened it by name. Only the program's text tells the two apart.
  make_tar_gz(other, {{Entry::File, "bin/tesmera", "#!/bin/sh\necho other\n", 0755},
                      {Entry::File, kDesktopEntry, "other\n"},
                      {Entry::File, std::string(kInstallationMarker), kListed}});
  UpdaterService::Options options;
  options.settings = [this] { return settings; };
  options.current_version = "0.4.100";
  options.installation = [this] { return installation; };
  options.downloads = [this] { return installation.parent_path(); };
  UpdaterService updater(options);
  ASSERT_TRUE(updater.check());
  auto downloaded = updater.download({});
  ASSERT_TRUE(downloaded) << downloaded.error();
  // Replaces whatever the download left under a name, using a rename so that the exchange is a
  // single step. If the download has no name there is nothing to replace, and the check at the end
  // holds just the same.
  for (const std::string& name : names_in(installation.parent_path())) {
    if (!name.starts_with(".tesmera-update-"))
      continue;
    const fs::path swapped = installation.parent_path() / (name + ".swap");
    fs::copy_file(other, swapped);
    fs::rename(swapped, installation.parent_path() / name);
  }
  auto installed = updater.install();
  ASSERT_TRUE(installed) << installed.error();
  // The text comes from good_package; had the other file been unpacked, the script would echo
  // "other".
  EXPECT_EQ(read_file(installation / "bin" / "tesmera"), "#!/bin/sh\necho 'Tesmera 9.9.9'\n");
}

// Up to 512 MiB are not fetched into a folder whose installation would refuse them.
TEST_F(UpdaterTest, ServiceDownloadsNothingForAnInstallationItCannotUpdate) {
  const fs::path package = good_package();
  serve("9.9.9", package, sign(package));
  write_file(installation / "include" / "other.h", ""); // a prefix shared with another program
  UpdaterService::Options options;
  options.settings = [this] { return settings; };
  options.current_version = "0.4.100";
  options.installation = [this] { return installation; };
  // A separate folder, so that an empty listing at the end can only mean that nothing was stored.
  options.downloads = [this] { return downloads; };
  UpdaterService updater(options);
  // The check still succeeds for an installation that cannot be updated; the refusal belongs to
  // the download, before it asks for the package.
  ASSERT_TRUE(updater.check());
  auto downloaded = updater.download({});
  ASSERT_FALSE(downloaded);
  EXPECT_NE(downloaded.error().find("installation folder of its own"), std::string::npos)
      << downloaded.error();
  // The manifest was fetched by the check, so the requests are searched for the package path
  // instead of being counted.
  for (const auto& request : server.requests())
    EXPECT_NE(request.path, "/tesmera.tar.gz");
  EXPECT_TRUE(names_in(downloads).empty());
}

// A start removes only what the updater made beside the installation: a folder it marked
// while filling it, or a whole listed tree an interrupted swap left under the new folder's
// name. A folder that only looks like one stays, whatever it holds.
TEST_F(UpdaterTest, StartUpCleanUpRemovesOnlyTheUpdatersOwnFolders) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Files files;
    bool removed;
  };
  // The name alone decides nothing: the first two match the pattern and must stay, one with a
  // foreign file and one empty. The third carries the staging mark, so it goes although its
  // content is unfinished and unlisted. The fourth has no mark but is a complete tree that agrees
  // with its own list.
  const Case cases[] = {
      {".tesmera.new-x", {{"notes.txt", "mine"}}, false},
      {".tesmera.new-empty", {}, false},
      {".tesmera.new-aB3dE9", {{std::string(kStagingMark), ""}, {"bin/tesmera", "half"}}, true},
      {".tesmera.new-Zz0123",
       {{"bin/tesmera", kOldProgram},
        {kDesktopEntry, "old\n"},
        {std::string(kInstallationMarker), kListed}},
       true},
  };
  for (const Case& c : cases) {
    // Needed for the case without files, where write_file is never called to create the folder.
    fs::create_directories(dir / "opt" / c.name);
    for (const auto& [file, text] : c.files)
      write_file(dir / "opt" / c.name / file, text);
  }
  finish_update_at_start(installation);
  for (const Case& c : cases)
    EXPECT_EQ(fs::exists(dir / "opt" / c.name), !c.removed) << c.name;
}

TEST(DesktopEntryExec, PointsTheEntryAtTheInstallationsProgram) {
  struct Case {
    const char* entry;
    const char* installation;
    const char* pointed; // nullptr: refused
  };
  // A path with a space, "$" or "%" is put in quotes. "%" is doubled because it starts a field
  // code, and "$" gets a backslash which is itself doubled, since the entry's string escapes are
  // undone before the quoting is. The fourth case goes the other way and loses its quotes.
  // Commands that do not name the program by its full path stay as they are, and a line break in
  // the folder is refused because it would start a new line in the entry.
  const Case cases[] = {
      {"[Desktop Entry]\nExec=/opt/tesmera/bin/tesmera %u\nIcon=x\n", "/home/u/.local/opt/tesmera",
       "[Desktop Entry]\nExec=/home/u/.local/opt/tesmera/bin/tesmera %u\nIcon=x\n"},
      {"Exec=/opt/tesmera/bin/tesmera %u", "/home/u/My $Apps/t",
       R"(Exec="/home/u/My \\$Apps/t/bin/tesmera" %u)"},
      {"Exec=/opt/tesmera/bin/tesmera %u", "/srv/100%/t", R"(Exec="/srv/100%%/t/bin/tesmera" %u)"},
      {R"(Exec="/home/u/My \\$Apps/t/bin/tesmera" %u)", "/opt/tesmera",
       "Exec=/opt/tesmera/bin/tesmera %u"},
      {"Exec=/usr/bin/env tesmera\nTryExec=tesmera\n", "/opt/tesmera",
       "Exec=/usr/bin/env tesmera\nTryExec=tesmera\n"},
      {"Exec=tesmera %u\n", "/opt/tesmera", "Exec=tesmera %u\n"},
      {"Exec=/opt/tesmera/bin/tesmera %u\n", "/home/u/a\nb", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto pointed = point_desktop_entry_at(c.entry, c.installation,
                                          [](std::string_view name) { return name == "tesmera"; });
    ASSERT_EQ(pointed.has_value(), c.pointed != nullptr);
    if (c.pointed) {
      EXPECT_EQ(*pointed, c.pointed);
    }
  }
}

// As deployed: the users' copy installed per user where the README puts it, and an update
// package made with the README's recipe for /opt/tesmera. After the update the menu entry (and
// with it the tesmera: links) still starts this copy's own program, and the copy, its list of
// files still true, takes the next update too.
TEST_F(UpdaterTest, AnUpdateBuiltForAnotherPrefixStartsThisInstallationsProgram) {
  const fs::path home = dir / "home";
  // Points the home and the XDG folders into the scratch folder, so that install rules which look
  // there do not touch those of the user running the tests.
  const std::vector<std::string> env{"HOME=" + home.string(),
                                     "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                     "XDG_DATA_HOME=" + (home / ".local/share").string()};
  const fs::path user_copy = home / ".local/opt/tesmera";
  fs::create_directories(home);
  auto run = testing::run_program(
      {TESMERA_CMAKE_COMMAND, "--install", TESMERA_BINARY_DIR, "--prefix", user_copy.string()},
      dir.path(), env);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  auto staged = env;
  // DESTDIR moves the files under the stage folder while the prefix remains /opt/tesmera, so the
  // package is built for that prefix without writing to the real /opt.
  staged.push_back("DESTDIR=" + (dir / "stage").string());
  run = testing::run_program(
      {TESMERA_CMAKE_COMMAND, "--install", TESMERA_BINARY_DIR, "--prefix", "/opt/tesmera"},
      dir.path(), staged);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const fs::path package = dir / "tesmera-linux.tar.gz";
  // Packing "." gives member names such as "./bin/tesmera", so the installer has to accept a
  // leading "./" as well as the plain names that make_tar_gz writes.
  run = testing::run_program(
      {"/usr/bin/tar", "-czf", package.string(), "-C", (dir / "stage/opt/tesmera").string(), "."},
      dir.path(), {});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const fs::path entry = user_copy / kDesktopEntry;
  // The leading newline ties the match to the start of a line, so a TryExec line cannot satisfy
  // it.
  const std::string exec = "\nExec=" + (user_copy / "bin/tesmera").string() + " %u\n";

  // The second round starts from what the first one left, with no start-up clean-up in between:
  // the list must still match the rewritten menu entry, and the tree set aside by the first update
  // must not stand in the way.
  for (int update = 1; update <= 2; ++update) {
    SCOPED_TRACE("update " + std::to_string(update));
    auto installed = install_file(package, user_copy);
    ASSERT_TRUE(installed) << installed.error();
    const std::string text = read_file(entry);
    EXPECT_NE(text.find(exec), std::string::npos) << text;
    // The equals sign is needed because the user's copy also lies in a folder ending in
    // /opt/tesmera; only a value that begins with the package's own prefix is wrong.
    EXPECT_EQ(text.find("=/opt/tesmera/"), std::string::npos) << text;
    run = testing::run_program({"/usr/bin/desktop-file-validate", entry.string()}, dir.path(), {});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  }
}

// Serves the tests below, which do without the fixture. No signature is made, since install_file
// goes straight to the unpacking.
fs::path new_version_package(const fs::path& folder, const std::string& program) {
  const fs::path package = folder / "new.tar.gz";
  make_tar_gz(package, {{Entry::File, "bin/tesmera", program, 0755},
                        {Entry::File, kDesktopEntry, "new\n"},
                        {Entry::File, std::string(kInstallationMarker), kListed}});
  return package;
}

// The installing process is this program again, started by the test with the package and the
// installation in its environment, and stopped by the hook between the two renames.
TEST(UpdaterInterrupted, KilledBetweenTheRenamesLeavesAWholeInstallation) {
  // Only the child has this variable. In the parent the branch is skipped and the test continues
  // by preparing the folders and starting that child.
  if (const char* package = std::getenv("UPDATER_TEST_KILL_PACKAGE")) {
    // SIGKILL cannot be caught, so no destructor or handler tidies up, as in a real sudden stop.
    // If the hook is never reached the child leaves with 0, and the parent's check for -1 fails.
    detail::between_renames_hook = [] { ::raise(SIGKILL); };
    (void)install_file(package, std::getenv("UPDATER_TEST_KILL_INSTALLATION"));
    ::_exit(0);
  }
  TempDir dir;
  const fs::path installation = dir / "opt" / "tesmera";
  install_old_version(installation);
  const fs::path package = new_version_package(dir.path(), read_file(TESMERA_PROGRAM_PATH));
  // The filter limits the child to this one test, so it reaches the branch above without running
  // the others.
  auto child = testing::run_program(
      {fs::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=UpdaterInterrupted.KilledBetweenTheRenamesLeavesAWholeInstallation"},
      dir.path(),
      {"UPDATER_TEST_KILL_PACKAGE=" + package.string(),
       "UPDATER_TEST_KILL_INSTALLATION=" + installation.string()});
  ASSERT_EQ(child.exit_code, -1) << "not stopped by a signal: " << child.out;

  // The installation is already the new tree; the old one waits under the new folder's name.
  EXPECT_EQ(read_file(installation / "bin" / "tesmera"), read_file(TESMERA_PROGRAM_PATH));
  // The names are sorted and "." comes before "t", so the leftover folder is at index 0 and the
  // installation at index 1.
  const auto left = names_in(dir / "opt");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0].starts_with(".tesmera.new-")) << left[0];
  EXPECT_EQ(read_file(dir / "opt" / left[0] / "bin" / "tesmera"), kOldProgram);

  // This folder has a complete list and no foreign files, so the start may remove it, although the
  // interrupted update never gave it the .previous name.
  finish_update_at_start(installation);
  EXPECT_EQ(names_in(dir / "opt"), std::vector<std::string>{"tesmera"});
  auto run = testing::run_program({(installation / "bin" / "tesmera").string(), "--version"},
                                  dir.path(), {});
  EXPECT_EQ(run.out, std::string("Tesmera ") + config::kAppVersion + "\n");
}

// On a file system without the one-step exchange (NFS, CIFS, FUSE) the update is refused before
// anything moves: this program again, as above, with the exchange failing as such a file system
// fails it and a stop wherever the installation is between two names.
TEST(UpdaterInterrupted, WithoutTheExchangeTheInstallationIsNeverMovedAway) {
  if (const char* package = std::getenv("UPDATER_TEST_NO_EXCHANGE_PACKAGE")) {
    // Replaces the exchange with one that fails and sets errno as an unsupporting file system
    // would, so the test needs no such mount.
    detail::exchange_folders = [](const char*, const char*) {
      errno = EINVAL;
      return -1;
    };
    // If the installer fell back to moving the folders one at a time, this would kill it in
    // between, and the parent would see -1 instead of 0.
    detail::between_renames_hook = [] { ::raise(SIGKILL); };
    auto installed = install_file(package, std::getenv("UPDATER_TEST_KILL_INSTALLATION"));
    std::printf("%s\n", installed ? "installed" : installed.error().c_str());
    // _exit does not flush stdio buffers, and stdout is a pipe here, so without this the parent
    // would receive no text.
    std::fflush(stdout);
    ::_exit(0);
  }
  TempDir dir;
  const fs::path installation = dir / "opt" / "tesmera";
  install_old_version(installation);
  const auto before = tree_of(installation);
  const fs::path package = new_version_package(dir.path(), "#!/bin/sh\n");
  auto child = testing::run_program(
      {fs::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=UpdaterInterrupted.WithoutTheExchangeTheInstallationIsNeverMovedAway"},
      dir.path(),
      {"UPDATER_TEST_NO_EXCHANGE_PACKAGE=" + package.string(),
       "UPDATER_TEST_KILL_INSTALLATION=" + installation.string()});
  EXPECT_EQ(child.exit_code, 0) << "stopped while the installation was moved away";
  EXPECT_NE(child.out.find("updates cannot be installed on this file system: it cannot exchange "
                           "two folders in one step"),
            std::string::npos)
      << child.out;
  // The refusal must leave the tree as it was, and the listing after it shows that the unpacked
  // folder was cleared away as well.
  EXPECT_EQ(tree_of(installation), before);
  EXPECT_EQ(names_in(dir / "opt"), std::vector<std::string>{"tesmera"});
}

TEST(UpdaterDevelopmentBuild, InstallRefusesWithItsText) {
  // The test program does not run from an installation, so asking for its folder gives the
  // development build text.
  auto folder = installation_folder();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), kDevelopmentBuildUpdateText);
  // With default options no folder is configured, and install reports that before it complains
  // that nothing was downloaded.
  UpdaterService updater(UpdaterService::Options{});
  auto installed = updater.install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kDevelopmentBuildUpdateText);
}

} // namespace
} // namespace tesmera::shell
