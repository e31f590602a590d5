// Where the pipeline, its interpreter and scripts are found in both kinds of build, the
// environment it gets, and the model cache: where it lies, when it is ready, how the
// pipeline's copy fills it, and which links a copy follows.
#include <sys/stat.h>

#include <map>
#include <optional>
#include <vector>

#include <gmock/gmock.h>

#include "pipeline_fixture.hpp"
#include "platform/child_process.hpp"
#include "processing/pipeline_locations.hpp"

namespace tesmera::processing::testing {
namespace {

// The path starts with "hub" because the helpers take the cache's top folder. That is the folder
// HF_HOME names in a test below, while HF_HUB_CACHE names the "hub" folder inside it.
constexpr const char* kModel = "hub/models--pyannote--speaker-diarization-3.1";

// Turning the ordered pairs into a map makes a comparison independent of their order. If a name
// came twice, the map would keep the first pair, so order is tested on command.env itself.
std::map<std::string, std::string> env_of(const platform::ChildCommand& c) {
  return {c.env.begin(), c.env.end()};
}

// A cache folder with refs/main and, when `snapshot` is true, a snapshot holding config.yaml.
void plant_cache(const fs::path& cache, bool snapshot) {
  // Both forms have refs/main and the folder snapshots/rev1. The form that is not ready lacks
  // nothing but config.yaml, so a test that uses it fails for that one reason.
  write_file(cache / kModel / "refs" / "main", "rev1");
  if (snapshot)
    write_file(cache / kModel / "snapshots" / "rev1" / "config.yaml", "pipeline: {}\n");
  else
    fs::create_directories(cache / kModel / "snapshots" / "rev1");
}

using PipelineLocations = PipelineTest;

// Each row plants files in a folder of its own, describes a build with a BuildLayout and puts the
// same layout to the three lookups. Many planted files are decoys that a wrong search order, or a
// wrong kind of build, would pick.
TEST_F(PipelineLocations, ProgramInterpreterAndScriptsInBothBuilds) {
  struct Case {
    std::string name;
    bool installed;
    std::vector<std::string> present; // below the scratch folder
    std::string cli;                  // "" for none
    std::string python;               // below the scratch folder, or an absolute path
    std::string scripts;
  };
  // The first two rows fix the order of the search: beside the program comes before Resources, and
  // Resources before the scripts folder. In the third row a venv exists, yet an installed build
  // answers /usr/bin/false. The development row with a venv has target/debug/tesmera-cli beside
  // the program and still expects no program, because that place counts only when installed.
  const Case cases[] = {
      {"installed, beside the program",
       true,
       {"inst/bin/tesmera-cli", "inst/Resources/tesmera-cli/tesmera-cli"},
       "inst/bin/tesmera-cli",
       "/usr/bin/false",
       "home/scripts"},
      {"installed, under Resources",
       true,
       {"inst/Resources/tesmera-cli/tesmera-cli", "home/scripts/dist/tesmera-cli/tesmera-cli"},
       "inst/Resources/tesmera-cli/tesmera-cli",
       "/usr/bin/false",
       "home/scripts"},
      {"installed, only in the scripts folder, with bundled scripts",
       true,
       {"home/scripts/dist/tesmera-cli/tesmera-cli", "home/venv/bin/python3",
        "inst/Resources/_up_/_up_/scripts/tesmera.py"},
       "home/scripts/dist/tesmera-cli/tesmera-cli",
       "/usr/bin/false",
       "inst/Resources/_up_/_up_/scripts"},
      {"installed, nothing", true, {}, "", "/usr/bin/false", "home/scripts"},
      {"installed, program path unknown",
       true,
       {"tesmera-cli", "Resources/tesmera-cli/tesmera-cli"},
       "",
       "/usr/bin/false",
       "home/scripts"},
      {"development with venv",
       false,
       {"venv/bin/python3", "target/debug/tesmera-cli",
        "target/Resources/_up_/_up_/scripts/tesmera.py"},
       "",
       "venv/bin/python3",
       "scripts"},
      {"development with the built program",
       false,
       {"scripts/dist/tesmera-cli/tesmera-cli"},
       "scripts/dist/tesmera-cli/tesmera-cli",
       "/usr/bin/false",
       "scripts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row keeps the files of one row from answering for the next, which
    // matters most where nothing should be found.
    TempDir scratch;
    for (const auto& p : c.present)
      write_file(scratch.path() / p, "x");
    // The row is recognised by the end of its name, so renaming the "unknown" row would change
    // what it tests. For installed rows the program is in inst/bin, which puts its Resources
    // folder at inst/Resources.
    const fs::path program = c.name.ends_with("unknown") ? fs::path()
                             : c.installed               ? scratch.path() / "inst/bin/tesmera"
                                                         : scratch.path() / "target/debug/tesmera";
    // The last member is the folder that holds scripts and venv. It is "home" for an installed
    // build and the scratch folder itself, as the project root, for development.
    const storage::BuildLayout layout{program, c.installed,
                                      c.installed ? scratch.path() / "home" : scratch.path()};
    // The working folder is where an unknown program path would wrongly lead.
    fs::current_path(scratch.path());
    const auto cli = find_pipeline_cli(layout);
    EXPECT_EQ(cli, c.cli.empty() ? std::nullopt : std::optional(scratch.path() / c.cli));
    EXPECT_EQ(find_python(layout),
              c.python.front() == '/' ? fs::path(c.python) : scratch.path() / c.python);
    EXPECT_EQ(storage::find_scripts_dir(layout), scratch.path() / c.scripts);
    // The working folder is moved back before the scratch folder goes out of scope at the end of
    // the pass, so the process is not left standing in it.
    fs::current_path(root());
  }
}

// The whole map is compared, so a variable too many fails this test just as a missing one does. A
// new variable in pipeline_env has to be added here as well.
TEST_F(PipelineLocations, EnvironmentHoldsEveryVariable) {
  save_webhook(kWebhook);
  // PATH is fixed because pipeline_env puts its own folders in front of the inherited value;
  // otherwise the expected text would depend on the machine.
  ScopedEnv path_env("PATH", "/usr/bin:/bin");
  for (const bool is_installed : {false, true}) {
    SCOPED_TRACE(is_installed ? "installed" : "development");
    platform::ChildCommand command;
    pipeline_env(command, is_installed ? installed() : development());
    const auto env = env_of(command);
    const std::string program_folder = (root() / "inst" / "bin").string();
    // Only PATH differs between the two builds. Installed, it reads
    // <root>/inst/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin, and in development the same
    // without the first folder.
    const std::map<std::string, std::string> expected = {
        {"TESMERA_BACKEND_URL", kBackend},
        {"TESMERA_APP_TOKEN", kPipelineToken},
        {"SLACK_WEBHOOK_URL", kWebhook},
        {"PATH", (is_installed ? program_folder + ":" : "") +
                     "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"},
        {"TESMERA_FFMPEG", "ffmpeg"},
        {"TESMERA_FFPROBE", "ffprobe"},
        {"MPLCONFIGDIR", (data() / "cache" / "matplotlib").string()},
        {"MPLBACKEND", "Agg"},
        {"HF_HUB_OFFLINE", "1"},
        {"HF_DATASETS_OFFLINE", "1"},
        {"TRANSFORMERS_OFFLINE", "1"},
        {"HF_HUB_DISABLE_TELEMETRY", "1"},
    };
    EXPECT_EQ(env, expected); // no model cache: none of its variables
    // pipeline_env creates this folder as well as naming it, so it has an effect on the disk even
    // when no pipeline is started afterwards.
    EXPECT_TRUE(fs::is_directory(data() / "cache" / "matplotlib"));
  }
  // The variables are in the order the pipeline is told them.
  platform::ChildCommand command;
  // The map above has lost the order, so the first and last names are read from the list itself.
  pipeline_env(command, development());
  EXPECT_EQ(command.env.front().first, "TESMERA_BACKEND_URL");
  EXPECT_EQ(command.env.back().first, "HF_HUB_DISABLE_TELEMETRY");
}

// An empty webhook has to leave the variable out altogether. Setting it to an empty value would
// hide the inherited one from the child.
TEST_F(PipelineLocations, EmptyWebhookLeavesTheInheritedOneAndOthersReachTheChild) {
  save_webhook("");
  ScopedEnv inherited("SLACK_WEBHOOK_URL", "https://inherited.example.test/x");
  // Run without arguments, this program prints its environment as one NAME=value line each, which
  // shows what the child really receives after inheritance and additions are merged.
  platform::ChildCommand command{"/usr/bin/env", {}, true, true};
  pipeline_env(command, development());
  EXPECT_EQ(env_of(command).count("SLACK_WEBHOOK_URL"), 0u);
  auto run = platform::run_to_end(platform::system_process_launcher(), command);
  ASSERT_TRUE(run) << run.error();
  // The closing newline makes the match cover the whole value, so a longer value with the same
  // beginning would not pass.
  EXPECT_THAT(run->out,
              ::testing::HasSubstr("SLACK_WEBHOOK_URL=https://inherited.example.test/x\n"));
  EXPECT_THAT(run->out, ::testing::HasSubstr("TESMERA_APP_TOKEN=" + kPipelineToken + "\n"));
  EXPECT_THAT(run->out, ::testing::HasSubstr("\nMPLBACKEND=Agg\n"));
}

TEST_F(PipelineLocations, UserCacheLiesBesideTheDataFolder) {
  // HOME is pinned because the last of the three paths below falls back to it.
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(user_model_cache_dir(data()), root() / "pyannote_cache");
  // The path ends in a slash, so its plain parent would be the data folder itself. The answer must
  // still be the neighbour of that folder and not a cache inside it.
  EXPECT_EQ(user_model_cache_dir(root() / "d" / ""), root() / "pyannote_cache");
  // A bare relative name has no parent folder to put the cache in, so the place under HOME is
  // used.
  EXPECT_EQ(user_model_cache_dir("data"), fs::path("/home/someone/.tesmera/pyannote_cache"));
  platform::ChildCommand command;
  // The cache has to be ready before pipeline_env is called, since the cache variables are left
  // out when there is none.
  plant_cache(root() / "pyannote_cache", true);
  pipeline_env(command, development());
  const auto env = env_of(command);
  EXPECT_EQ(env.at("HF_HOME"), (root() / "pyannote_cache").string());
  for (const char* name : {"HUGGINGFACE_HUB_CACHE", "HF_HUB_CACHE", "PYANNOTE_CACHE"})
    EXPECT_EQ(env.at(name), (root() / "pyannote_cache" / "hub").string()) << name;
}

// Readiness needs refs/main as a regular file and config.yaml in at least one snapshot. The
// snapshot need not be the one refs/main names: the file holds "x" here while the snapshots are
// called a and b.
TEST_F(PipelineLocations, ReadyLayout) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool ready;
  };
  const std::string m = kModel;
  // The second row adds a snapshot without config.yaml, so a search that gives up after the first
  // folder would fail. In the fifth row refs/main exists but is a folder, which a bare check for
  // existence would accept.
  const Case cases[] = {
      {"complete", {m + "/refs/main", m + "/snapshots/a/config.yaml"}, {}, true},
      {"second snapshot holds it",
       {m + "/refs/main", m + "/snapshots/b/config.yaml"},
       {m + "/snapshots/a"},
       true},
      {"no snapshot with config.yaml", {m + "/refs/main", m + "/snapshots/a/x.bin"}, {}, false},
      {"no refs/main", {m + "/snapshots/a/config.yaml"}, {}, false},
      {"refs/main a folder", {m + "/snapshots/a/config.yaml"}, {m + "/refs/main"}, false},
      {"empty", {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cache;
    for (const auto& f : c.files)
      write_file(cache.path() / f, "x");
    for (const auto& f : c.folders)
      fs::create_directories(cache.path() / f);
    EXPECT_EQ(model_cache_ready(cache.path()), c.ready);
  }
}

// The user cache is never ready at the start of a row, so the answer depends on the copy alone. It
// is the user cache when it could be filled, the copy itself when it could not, and nothing when
// there is no usable copy.
TEST_F(PipelineLocations, PipelineCopyFillsTheUserCache) {
  struct Case {
    std::string name;
    bool installed;
    std::string copy_at; // below the program folder; "" for none
    bool copy_ready;
    bool user_blocked;  // the user cache's name is taken by a file
    std::string answer; // "user", "copy" or ""
  };
  // In the last two rows the copy's files are on the disk all the same. One copy is refused for
  // lacking config.yaml, the other because a development build does not look for one.
  const Case cases[] = {
      {"not-ready user cache refilled", true, "_internal/pyannote_cache", true, false, "user"},
      {"copy directly beside the program", true, "pyannote_cache", true, false, "user"},
      {"user cache cannot be made", true, "pyannote_cache", true, true, "copy"},
      {"copy not ready", true, "_internal/pyannote_cache", false, false, ""},
      {"development build has no copy", false, "pyannote_cache", true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const fs::path program_folder = scratch.path() / "inst" / "bin";
    write_file(program_folder / "tesmera-cli", "x");
    const storage::BuildLayout layout{program_folder / "tesmera", c.installed,
                                      scratch.path() / "home"};
    // This folder is not created by the test. It serves to place the user cache, which is its
    // neighbour in the scratch folder.
    const fs::path data_folder = scratch.path() / "data";
    const fs::path user = scratch.path() / "pyannote_cache";
    const fs::path copy = program_folder / c.copy_at;
    plant_cache(copy, c.copy_ready);
    // Only the copy has this file, so finding it in the user cache later proves that copying took
    // place, and its absence that none was begun.
    write_file(copy / kModel / "blobs" / "weights", "w");
    if (c.user_blocked) {
      // A regular file under the cache's name makes it impossible to create the folder, which
      // forces the answer to fall back to the copy.
      write_file(user, "not a folder");
    } else {
      plant_cache(user, false); // refs/main without a snapshot
      // This file has no counterpart in the copy. It must survive a refill, so filling merges into
      // the folder and does not replace it.
      write_file(user / "other" / "keep.txt", "mine");
    }

    const auto answer = ensure_model_cache(layout, data_folder);
    const std::optional<fs::path> expected = c.answer == "user"   ? std::optional(user)
                                             : c.answer == "copy" ? std::optional(copy)
                                                                  : std::nullopt;
    EXPECT_EQ(answer, expected);
    if (!c.user_blocked) {
      EXPECT_EQ(model_cache_ready(user), c.answer == "user");
      EXPECT_EQ(fs::exists(user / kModel / "blobs" / "weights"), c.answer == "user");
      EXPECT_EQ(slurp(user / "other" / "keep.txt"), "mine");
    }
  }
}

// A link is copied as the file it leads to, and only when that file lies inside the source. The
// target's own links must be replaced, not written through.
TEST_F(PipelineLocations, CopyFollowsOnlyLinksToFilesInsideTheSource) {
  const fs::path source = root() / "copy";
  const fs::path snap = source / "snapshots" / "rev";
  write_file(source / "blobs" / "b1", "blob one");
  write_file(root() / "outside.txt", "outside");
  fs::create_directories(snap);
  // Relative links count from the folder that holds them: two steps up from snapshots/rev is the
  // source, so this one reaches blobs/b1. Three steps up, as in outside_relative below, leave the
  // source and reach root().
  fs::create_symlink("../../blobs/b1", snap / "config.yaml");
  fs::create_symlink(source / "blobs" / "b1", snap / "absolute.bin");
  // This link stays inside the source but leads to a folder, so it is skipped; the real blobs
  // folder is copied on its own anyway.
  fs::create_symlink("../../blobs", snap / "folder_link");
  fs::create_symlink("../../blobs/missing", snap / "broken");
  fs::create_symlink(root() / "outside.txt", snap / "outside");
  fs::create_symlink("../../../outside.txt", snap / "outside_relative");

  // The target already holds links: a file link and a folder link pointing out of it.
  const fs::path target = root() / "user";
  write_file(root() / "victim.txt", "victim");
  fs::create_directories(root() / "victim_folder");
  fs::create_directories(target / "snapshots" / "rev");
  // Writing through this link would put "blob one" into victim.txt, and following the next one
  // would put b1 into victim_folder. Both are checked at the end.
  fs::create_symlink(root() / "victim.txt", target / "snapshots" / "rev" / "config.yaml");
  fs::create_symlink(root() / "victim_folder", target / "blobs");

  // The function returns an error that is true on failure. Links it skips are therefore no error:
  // the copy goes on and succeeds.
  ASSERT_FALSE(copy_dir_recursive(source, target));

  const fs::path out = target / "snapshots" / "rev";
  for (const char* name : {"config.yaml", "absolute.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::is_symlink(out / name));
    EXPECT_EQ(slurp(out / name), "blob one");
  }
  // The status of the name itself is read. A plain existence check follows links, so it would
  // report a copied broken link as absent and hide the mistake.
  for (const char* name : {"folder_link", "broken", "outside", "outside_relative"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / name))) << name;
  EXPECT_EQ(slurp(root() / "victim.txt"), "victim");
  EXPECT_TRUE(fs::is_empty(root() / "victim_folder"));
  EXPECT_FALSE(fs::is_symlink(target / "blobs"));
  EXPECT_EQ(slurp(target / "blobs" / "b1"), "blob one");
}

// A missing source and a target whose name is taken by a file both return an error, and the file
// in the way keeps its content.
TEST_F(PipelineLocations, CopyStopsAtTheFirstError) {
  write_file(root() / "src" / "a.txt", "a");
  EXPECT_TRUE(copy_dir_recursive(root() / "missing", root() / "t1"));
  write_file(root() / "blocked", "file");
  EXPECT_TRUE(copy_dir_recursive(root() / "src", root() / "blocked"));
  EXPECT_EQ(slurp(root() / "blocked"), "file");
}

} // namespace
} // namespace tesmera::processing::testing
