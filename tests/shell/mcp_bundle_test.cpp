// The assistant bundle: finding the server program, the bundle's files and archive, the
// command script under awkward paths, the manual snippet, and the hand-over to the desktop.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "config/app_logo.hpp"
#include "platform/diagnostics.hpp"
#include "shell/mcp_bundle.hpp"
#include "shell_test_support.hpp"
#include "storage/data_dir.hpp"
#include "support/run_program.hpp"
#include "json/json.hpp"

namespace tesmera::shell {
namespace {

namespace fs = std::filesystem;
using tesmera::testing::ProgramRun;
using tesmera::testing::run_program;
using testing::make_temp_dir;
using testing::read_file;
using testing::ScratchHome;
using testing::write_file;

// The mode is set after the write because a new file's mode is cut down by the umask, while
// setting permissions explicitly is not; the tests therefore get the exact bits they ask for.
void make_file(const fs::path& p, const std::string& bytes, fs::perms mode) {
  fs::create_directories(p.parent_path());
  write_file(p, bytes);
  fs::permissions(p, mode);
}

// Mode 0755, as for a program or script.
constexpr fs::perms kExec = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
// Mode 0644: readable, but not executable by anyone.
constexpr fs::perms kPlain =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// ---- finder ---------------------------------------------------------------------------------

TEST(McpServerFinderTest, LooksOnlyWhereTheBuildOrTheInstallationPutsIt) {
  enum Kind { Exec, Plain, Folder };
  struct Case {
    const char* name;
    const char* program; // relative to the tree ("" = unknown)
    std::vector<std::pair<const char*, Kind>> entries;
    const char* expected; // relative to the tree, "" = nothing
  };
  // A program under target/debug counts as a development build and is matched with
  // target/release/mcp of the same tree; elsewhere the mcp folder beside the program is tried
  // first, then the program's own folder. In the first row both builds exist and
  // target/debug/tesmera still gets target/release/mcp/tesmera-mcp.
  const Case cases[] = {
      {"development takes the release build",
       "target/debug/tesmera",
       {{"target/release/mcp/tesmera-mcp", Exec}, {"target/debug/mcp/tesmera-mcp", Exec}},
       "target/release/mcp/tesmera-mcp"},
      {"development takes its own tree's, whatever the working folder",
       "other/target/debug/tesmera",
       {{"target/release/mcp/tesmera-mcp", Exec}, {"other/target/release/mcp/tesmera-mcp", Exec}},
       "other/target/release/mcp/tesmera-mcp"},
      {"development ignores the debug build",
       "target/debug/tesmera",
       {{"target/debug/mcp/tesmera-mcp", Exec}},
       ""},
      {"installed prefers the mcp folder",
       "opt/tesmera/tesmera",
       {{"opt/tesmera/mcp/tesmera-mcp", Exec}, {"opt/tesmera/tesmera-mcp", Exec}},
       "opt/tesmera/mcp/tesmera-mcp"},
      {"installed falls back to the one beside it",
       "opt/tesmera/tesmera",
       {{"opt/tesmera/tesmera-mcp", Exec}},
       "opt/tesmera/tesmera-mcp"},
      {"a folder of that name is no program",
       "opt/tesmera/tesmera",
       {{"opt/tesmera/mcp/tesmera-mcp", Folder}},
       ""},
      {"a folder is passed over for the one beside it",
       "opt/tesmera/tesmera",
       {{"opt/tesmera/mcp/tesmera-mcp", Folder}, {"opt/tesmera/tesmera-mcp", Exec}},
       "opt/tesmera/tesmera-mcp"},
      {"a file that may not be run is no program",
       "opt/tesmera/tesmera",
       {{"opt/tesmera/mcp/tesmera-mcp", Plain}, {"opt/tesmera/tesmera-mcp", Plain}},
       ""},
      {"an unknown program path finds nothing in the working folder",
       "",
       {{"mcp/tesmera-mcp", Exec}, {"tesmera-mcp", Exec}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path tree = make_temp_dir();
    const fs::path old_cwd = fs::current_path();
    // Working inside the tree turns its files into decoys: in the last row a search relative to
    // the working folder would find mcp/tesmera-mcp, although nothing is known about the program's
    // place.
    fs::current_path(tree);
    for (const auto& [path, kind] : c.entries) {
      if (kind == Folder)
        fs::create_directories(tree / path);
      else
        make_file(tree / path, "#!/bin/sh\n", kind == Exec ? kExec : kPlain);
    }
    // Joining the tree with an empty name would give the tree's own path, so the unknown program
    // needs an explicitly empty path.
    const fs::path program = *c.program ? tree / c.program : fs::path();
    const auto found = find_mcp_server_exe_for(program);
    if (*c.expected) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, tree / c.expected);
    } else {
      // The streamed part is evaluated only when the check fails, that is when there is a value to
      // print.
      EXPECT_FALSE(found.has_value()) << *found;
    }
    // A relative program path is as unknown as an empty one.
    EXPECT_FALSE(find_mcp_server_exe_for("tesmera").has_value());
    // Go back before the tree is deleted, or the process would be left in a working folder that no
    // longer exists.
    fs::current_path(old_cwd);
    fs::remove_all(tree);
  }
}

// ---- bundle ---------------------------------------------------------------------------------

struct ZipEntry {
  std::string bytes;
  zip_uint8_t opsys = 0;
  // For entries made on Unix the upper 16 bits hold the file's type and mode, which the archive
  // test shifts down to compare.
  zip_uint32_t attributes = 0;
};

// Reads a whole archive into memory, keyed by entry name. Two entries of one name would fall
// together, the later one winning, so the map's size counts distinct names.
std::map<std::string, ZipEntry> read_zip(const fs::path& archive) {
  std::map<std::string, ZipEntry> entries;
  int code = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  // A fatal assertion cannot be used in a function that returns a value, so the failure is
  // recorded here and the empty map returned next.
  EXPECT_NE(zip, nullptr) << "cannot open " << archive;
  if (zip == nullptr)
    return entries;
  const zip_int64_t n = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_index(zip, index, 0, &st);
    ZipEntry e;
    zip_file_get_external_attributes(zip, index, 0, &e.opsys, &e.attributes);
    // The buffer gets the uncompressed size first, and the read below must fill it completely; a
    // short read fails the test.
    e.bytes.resize(st.size);
    zip_file_t* f = zip_fopen_index(zip, index, 0);
    EXPECT_EQ(zip_fread(f, e.bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    // The name belongs to the open archive; the map key is a copy that stays valid after
    // zip_close.
    entries[st.name] = std::move(e);
  }
  zip_close(zip);
  return entries;
}

std::string logo_bytes() {
  const auto png = config::app_logo_png();
  return std::string(reinterpret_cast<const char*>(png.data()), png.size());
}

class McpBundleTest : public ::testing::Test {
protected:
  McpBundleTest() {
    // A development build in the scratch home's tree, keeping its data where the server looks
    // by itself.
    server = home.root() / "target" / "release" / "mcp" / "tesmera-mcp";
    make_file(server, "#!/bin/sh\n", kExec);
    ::setenv("TESMERA_DATA_DIR", data().c_str(), 1);
  }
  fs::path data() const { return home.root() / ".tesmera" / "data"; }
  fs::path cache() const { return data() / "cache"; }
  fs::path archive() const { return cache() / "Tesmera.mcpb"; }

  // Runs the real set-up with a recording function in place of the desktop's opener. With `opens`
  // false the path is recorded all the same and then an error is returned, as when no program
  // handles the file.
  std::expected<std::string, std::string> setup(bool opens = true) {
    return setup_claude_mcp(
        [this, opens](const fs::path& p) -> std::expected<void, std::string> {
          opened.push_back(p);
          if (!opens)
            return std::unexpected(
                std::string("No application is registered as handling this file"));
          return {};
        },
        program());
  }
  // The fixture creates no file here: the finder is given this path for its place in the tree,
  // which leads it to the server under target/release.
  fs::path program() const { return home.root() / "target" / "debug" / "tesmera"; }

  ScratchHome home;
  fs::path server;
  std::vector<fs::path> opened;
};

TEST_F(McpBundleTest, BuildsTheArchiveOfTheThreeFilesAndOpensIt) {
  const auto answer = setup();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, archive().string());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], archive());

  const auto entries = read_zip(archive());
  ASSERT_EQ(entries.size(), 3u);
  // The expected manifest is a fixed file compared byte for byte, so nothing that depends on the
  // machine may enter it; the server's path appears in the script instead.
  const std::string golden =
      read_file(fs::path(TESMERA_SOURCE_DIR) / "tests/shell/golden/mcp_manifest.json");
  struct Expected {
    const char* name;
    std::string bytes;
    unsigned mode;
  };
  // The path stands in single quotes so that the shell leaves it alone, and `"$@"` hands on the
  // arguments unchanged. `exec` replaces the shell with the server. The script needs 0755 because
  // it is itself run as a program.
  const Expected expected[] = {
      {"icon.png", logo_bytes(), 0644},
      {"manifest.json", golden, 0644},
      {"server/tesmera-mcp.sh", "#!/bin/sh\nexec '" + server.string() + "' \"$@\"\n", 0755},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const auto it = entries.find(e.name);
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(it->second.bytes, e.bytes);
    EXPECT_EQ(it->second.opsys, ZIP_OPSYS_UNIX);
    // For a regular file of mode 0644 the upper half is 0100644 in octal, 0x81A4; for the script
    // it is 0100755, 0x81ED. Without these bits an unpacked script could not be run.
    EXPECT_EQ(it->second.attributes >> 16, S_IFREG | e.mode);
    // The same files also stay unpacked in the cache, beside the archive.
    EXPECT_EQ(read_file(cache() / "mcpb" / e.name), e.bytes);
  }
  // The manifest begins and ends with its braces, so there is no byte-order mark before it and no
  // newline after it.
  EXPECT_EQ(golden.front(), '{');
  EXPECT_EQ(golden.back(), '}');

  // The logo is the 512 × 512 8-bit RGBA drawing.
  const std::string png = logo_bytes();
  // The checks below read up to index 25, so more than 26 bytes must be there first.
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // Width and height are four bytes each with the highest first: 00 00 02 00 is 2 × 256 = 512. The
  // length 8 is given because the text contains zero bytes, at which a plain C string would end.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x02\0\0\0\x02\0", 8));
  EXPECT_EQ(png[24], 8);
  // Colour type 6 in a PNG header means RGB with alpha.
  EXPECT_EQ(png[25], 6);
  // Drawing and encoding again must give identical bytes, so a change to the drawing or the
  // encoder that is not carried over to the supplied picture shows up here.
  const auto redrawn = config::encode_png(config::draw_app_logo(config::kAppLogoSize));
  ASSERT_TRUE(redrawn.has_value());
  EXPECT_EQ(*redrawn, png);
}

TEST_F(McpBundleTest, ASecondRunRebuildsTheSameBundleWithoutStrayFiles) {
  ASSERT_TRUE(setup().has_value());
  const auto first = read_zip(archive());
  // Two leftovers, one at the top of the unpacked folder and one in its subfolder, show whether
  // old contents are cleared at both levels before a new bundle is built.
  write_file(cache() / "mcpb" / "stray.txt", "left by hand");
  write_file(cache() / "mcpb" / "server" / "old.cmd", "@echo off");

  ASSERT_TRUE(setup().has_value());
  const auto second = read_zip(archive());
  ASSERT_EQ(second.size(), first.size());
  for (const auto& [name, entry] : first)
    EXPECT_EQ(second.at(name).bytes, entry.bytes) << name;
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(cache()))
    left.push_back(fs::relative(e.path(), cache()).string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // the list.
  std::sort(left.begin(), left.end());
  // The full list also rules out a temporary left over from writing the archive.
  EXPECT_EQ(left,
            (std::vector<std::string>{"Tesmera.mcpb", "mcpb", "mcpb/icon.png", "mcpb/manifest.json",
                                      "mcpb/server", "mcpb/server/tesmera-mcp.sh"}));
}

// The parts run in order on one fixture, each putting its own obstacle in place; `opened` is
// cleared once, after the first part, and must stay empty through all the later ones.
TEST_F(McpBundleTest, FailuresAnswerTheirTexts) {
  // Nothing opens the bundle: it stays for the user.
  EXPECT_EQ(setup(false), std::unexpected(assistant_missing_text()));
  EXPECT_EQ(assistant_missing_text(), "Claude Desktop アプリが見つかりませんでした。claude.ai "
                                      "からインストール後、もう一度お試しください。");
  EXPECT_TRUE(fs::is_regular_file(archive()));

  // The archive cannot be written where a folder stands: logged, and no bundle is opened.
  opened.clear();
  fs::remove(archive());
  // The folder at the archive's path is given contents, so it cannot be cleared away as an empty
  // folder or replaced by a file.
  fs::create_directories(archive() / "in-the-way");
  std::vector<std::string> lines;
  // The answer is needed after the block ends, while the log capture must end with the block, so
  // it is kept in an optional that is filled inside.
  std::optional<std::expected<std::string, std::string>> archived_answer;
  {
    platform::CapturedDiagnostics log;
    archived_answer = setup();
    lines = log.lines();
  }
  const auto& archived = *archived_answer;
  EXPECT_EQ(archived, std::unexpected(std::string(kMcpArchiveFailedText)));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[mcp] Compress-Archive failed: ")) << lines[0];
  // Something must follow the prefix: the cause goes to the log, while the caller gets the fixed
  // text.
  EXPECT_GT(lines[0].size(), std::string_view("[mcp] Compress-Archive failed: ").size());
  EXPECT_TRUE(opened.empty());
  fs::remove_all(archive());

  // A file where the cache folder belongs: the system's text alone.
  fs::remove_all(cache());
  write_file(cache(), "not a folder");
  EXPECT_EQ(setup(), std::unexpected(std::string("Not a directory (os error 20)")));
  // The file in the way may be someone's own and must be left as it was.
  EXPECT_EQ(read_file(cache()), "not a folder");

  // No server program.
  fs::remove(server);
  // The cache path is still blocked by a file, yet the answer is the missing server: the server is
  // looked for before the cache is touched.
  EXPECT_EQ(setup(), std::unexpected(std::string(kMcpServerMissingText)));
  EXPECT_EQ(get_mcp_manual_config(program()), std::unexpected(std::string(kMcpServerMissingText)));
  EXPECT_TRUE(opened.empty());
}

// The assistant starts the server with none of this copy's environment: a data folder other
// than the one the server reads by itself is handed over in `env`, in the bundle and the snippet.
TEST_F(McpBundleTest, TheServerIsToldOfADataFolderItWouldNotFindByItself) {
  fs::create_directories(data());
  // A second name for the same folder. The comparison with the server's own default must follow
  // links, or the server would be told of a folder it already finds.
  fs::create_directory_symlink(data(), home.root() / "link");
  struct Case {
    std::optional<std::string> variable; // TESMERA_DATA_DIR; nullopt: unset (a build copy)
    std::optional<fs::path> told;        // what the server is told; nullopt: nothing
  };
  const fs::path root = home.root();
  // The first three rows are spellings of the default folder: plain, with a `.` and a trailing
  // slash, and through the link. The last three lie elsewhere and must be passed on as absolute
  // paths, because a relative one would depend on the folder the assistant starts the server in.
  const Case cases[] = {
      {data().string(), std::nullopt},
      {(root / ".tesmera" / "." / "data" / "").string(), std::nullopt},
      {(root / "link").string(), std::nullopt},
      // A build copy keeps its data in data/ of the folder it was started from.
      {std::nullopt, root / "data"},
      {(root / "elsewhere").string(), root / "elsewhere"},
      {"relative/data", root / "relative" / "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(unset)"));
    if (c.variable)
      ::setenv("TESMERA_DATA_DIR", c.variable->c_str(), 1);
    else
      ::unsetenv("TESMERA_DATA_DIR");
    // The manifest carries an `env` object even when there is nothing to tell, so the expected
    // value begins as an empty object rather than null.
    json::Value env = json::Value::object();
    if (c.told)
      env["TESMERA_DATA_DIR"] = c.told->string();

    ASSERT_TRUE(setup().has_value());
    // The folder changes with each row, so the archive is found through data_dir(); the fixture's
    // archive() knows only the default place.
    const auto archived = read_zip(storage::data_dir() / "cache" / "Tesmera.mcpb");
    ASSERT_EQ(archived.count("manifest.json"), 1u);
    const auto manifest = json::parse(archived.at("manifest.json").bytes);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ((*manifest)["server"]["mcp_config"]["env"], env);

    const auto config = get_mcp_manual_config(program());
    ASSERT_TRUE(config.has_value()) << config.error();
    const auto snippet = json::parse(config->configJson);
    ASSERT_TRUE(snippet.has_value());
    const json::Value& entry = (*snippet)["mcpServers"]["tesmera"];
    // The snippet differs from the manifest here: with nothing to tell, the `env` key is left out
    // altogether.
    EXPECT_EQ(entry.contains("env"), c.told.has_value()) << config->configJson;
    if (c.told) {
      EXPECT_EQ(entry["env"], env);
    }
  }
}

// ---- command script -------------------------------------------------------------------------

TEST(McpCommandScriptTest, PassesTheArgumentsToTheServerWhateverItsPath) {
  const fs::path root = make_temp_dir();
  const fs::path record = root / "args.bin";
  // Folder names that a shell could break up or expand: blanks, both kinds of quote, a variable, a
  // command in backticks, a backslash and a line break. The single quote matters most, as it would
  // end the script's own quoting.
  for (const char* folder : {"with space", "it's", "say \"hi\"", "$HOME", "100%", "back`tick`",
                             "line\nbreak", "all ' \" $x %1 `id` \\ end"}) {
    SCOPED_TRACE(folder);
    const fs::path recorder = root / folder / "tesmera-mcp";
    make_file(recorder, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$ARGS_FILE\"\n", kExec);
    const fs::path script = root / "server" / "tesmera-mcp.sh";
    make_file(script, mcp_command_script(recorder), kExec);
    // Without this a script that never reached the server could pass on the record of the round
    // before.
    fs::remove(record);
    const ProgramRun run =
        run_program({script.string(), "a", "b c"}, root, {"ARGS_FILE=" + record.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // `a` and `b c`, each with its zero byte, make 2 + 4 = 6 bytes; the length is given because of
    // those zeros.
    EXPECT_EQ(read_file(record), std::string("a\0b c\0", 6));
  }
  fs::remove_all(root);
}

// ---- manual snippet -------------------------------------------------------------------------

TEST(McpManualConfigTest, AnswersThePathAndItsSnippetAndWritesNothing) {
  ScratchHome home;
  ::setenv("TESMERA_DATA_DIR", (home.root() / ".tesmera" / "data").c_str(), 1);
  // Quotes and a backslash in the path make the snippet depend on correct JSON escaping, while
  // binaryPath must return the path unescaped.
  const fs::path base = home.root() / "dev \"tree\" back\\slash";
  const fs::path server = base / "target" / "release" / "mcp" / "tesmera-mcp";
  make_file(server, "#!/bin/sh\n", kExec);

  const auto config = get_mcp_manual_config(base / "target" / "debug" / "tesmera");
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->binaryPath, server.string());
  std::string escaped;
  // Escaping by hand keeps the expectation independent of the JSON writer. For this path, a
  // backslash before each quote and backslash is all that is needed.
  for (char c : server.string()) {
    if (c == '"' || c == '\\')
      escaped += '\\';
    escaped += c;
  }
  // The exact layout counts, since a person copies this text: two-space steps, `args` before
  // `command`, no newline at the end. There is no `env`, because the data folder is the one the
  // server finds by itself.
  EXPECT_EQ(config->configJson, "{\n  \"mcpServers\": {\n    \"tesmera\": {\n      \"args\": [],\n"
                                "      \"command\": \"" +
                                    escaped + "\"\n    }\n  }\n}");
  const std::string answer = json::write_as(*config, json::Style::Compact);
  EXPECT_LT(answer.find("\"binaryPath\""), answer.find("\"configJson\""));
  // No cache folder and no bundle may appear in either place. is_empty throws for a path that does
  // not exist, so both folders have to be there.
  EXPECT_TRUE(fs::is_empty(home.data()));
  EXPECT_TRUE(fs::is_empty(home.root() / ".tesmera" / "data"));
}

// ---- hand-over to the desktop, through the command-line driver ------------------------------

// A copy of the driver in a development tree of its own, started from another working folder:
// it finds that tree's server. The bundle goes only to a program of the bundle's own type, never
// to the archive program GIO would pick from the file's zip content.
class McpOpenerTest : public ::testing::Test {
protected:
  McpOpenerTest() : root(make_temp_dir()) {
    make_file(server(), "#!/bin/sh\n", kExec);
    fs::create_directories(driver().parent_path());
    // A real copy is needed because the server is searched for from the program's own place; the
    // driver in the build folder would find that tree's server instead.
    fs::copy_file(TESMERA_CMD_PATH, driver());
    fs::create_directories(root / "elsewhere");
    // Only the desktop's MIME database is visible, none of the machine's programs.
    fs::create_directories(root / "sys");
    // GIO gets its system-wide data from this `sys` folder, which offers the type database but no
    // `applications` folder, so the handlers installed on the machine stay out of the result.
    fs::create_directory_symlink("/usr/share/mime", root / "sys" / "mime");
    fs::create_directories(root / "xdg-data" / "applications");
    fs::create_directories(root / "xdg-config");
  }
  // remove_all deletes the link to the system's MIME database without following it, so the
  // database itself is not touched.
  ~McpOpenerTest() override { fs::remove_all(root); }

  fs::path server() const { return root / "tree" / "target" / "release" / "mcp" / "tesmera-mcp"; }
  fs::path driver() const { return root / "tree" / "target" / "debug" / "tesmera-cmd"; }
  fs::path archive() const { return root / "data" / "cache" / "Tesmera.mcpb"; }

  // The bundle's type in the user's MIME database, as the installation puts it in the system's.
  void install_bundle_type() {
    // update-mime-database reads the descriptions in `packages` and writes the compiled database
    // into the folder above it, so the description must be copied before the tool is run.
    const fs::path mime = root / "xdg-data" / "mime";
    fs::create_directories(mime / "packages");
    fs::copy_file(fs::path(TESMERA_SOURCE_DIR) / "packaging" / "tesmera-mcpb.xml",
                  mime / "packages" / "tesmera-mcpb.xml");
    const ProgramRun update =
        run_program({"/usr/bin/update-mime-database", mime.string()}, root, {});
    // A failed assertion leaves only this helper; the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that they stop as well.
    ASSERT_EQ(update.exit_code, 0) << update.err;
  }

  // A program that records the path it is given, the default for each of `types`.
  void install_handler(const std::vector<std::string>& types) {
    // The path is written to a temporary name and then moved into place. A rename within one
    // folder happens in one step, so a waiting test never reads a half-written `handled`.
    make_file(root / "handler.sh",
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (root / "handled.tmp").string() +
                  "' && mv '" + (root / "handled.tmp").string() + "' '" +
                  (root / "handled").string() + "'\n",
              kExec);
    // The same types in two notations: for application/zip the desktop entry gets
    // `application/zip;` and the defaults list gets the line `application/zip=handler.desktop`.
    std::string mime_types, defaults;
    for (const std::string& t : types) {
      mime_types += t + ";";
      defaults += t + "=handler.desktop\n";
    }
    // `%f` stands for a single file path, which the launcher fills in as the handler's argument.
    write_file(root / "xdg-data" / "applications" / "handler.desktop",
               "[Desktop Entry]\nType=Application\nName=Handler\nExec=" +
                   (root / "handler.sh").string() + " %f\nMimeType=" + mime_types + "\n");
    write_file(root / "xdg-config" / "mimeapps.list", "[Default Applications]\n" + defaults);
  }

  ProgramRun setup_through_driver() {
    // The working folder lies outside the driver's tree, so finding the server proves that the
    // search does not start from there. The XDG variables confine the desktop look-ups to the
    // test's folders, and the display and session bus of whoever runs the tests are kept out.
    return run_program({driver().string(), "setup_claude_mcp"}, root / "elsewhere",
                       {"TESMERA_DATA_DIR=" + (root / "data").string(), "HOME=" + root.string(),
                        "XDG_DATA_HOME=" + (root / "xdg-data").string(),
                        "XDG_CONFIG_HOME=" + (root / "xdg-config").string(),
                        "XDG_DATA_DIRS=" + (root / "sys").string(),
                        "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=disabled:"});
  }

  std::string handled() const {
    // The driver can finish before the program it launched has written anything, so this waits up
    // to 500 × 10 ms, five seconds.
    for (int i = 0; i < 500 && !fs::exists(root / "handled"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_file(root / "handled");
  }

  fs::path root;
};

TEST_F(McpOpenerTest, TheBundlesOwnHandlerReceivesIt) {
  ASSERT_NO_FATAL_FAILURE(install_bundle_type());
  install_handler({std::string(kMcpBundleContentType)});
  const ProgramRun run = setup_through_driver();
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "\"" + archive().string() + "\"\n");
  // The handler prints one line per argument, so this also shows that it was given the archive's
  // path and nothing else.
  EXPECT_EQ(handled(), archive().string() + "\n");
}

TEST_F(McpOpenerTest, WithOnlyAnArchiveProgramTheBundleStaysAndTheAssistantIsMissing) {
  // Without the bundle's type in the database the file itself looks like any zip archive.
  for (bool type_installed : {false, true}) {
    SCOPED_TRACE(type_installed ? "bundle type installed" : "no bundle type");
    if (type_installed) {
      ASSERT_NO_FATAL_FAILURE(install_bundle_type());
    }
    // The handler is the default for zip files and for unknown binary data, the types a general
    // program would claim, but not for the bundle's own type.
    install_handler({"application/zip", "application/octet-stream"});
    const ProgramRun run = setup_through_driver();
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, assistant_missing_text() + "\n");
    // The bundle is kept although nothing opened it, so the user can still install it by hand.
    EXPECT_TRUE(fs::is_regular_file(archive()));
    // That something does not happen cannot be waited for, so a handler started by mistake gets
    // 200 ms to leave its mark before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(root / "handled"));
  }
}

} // namespace
} // namespace tesmera::shell
