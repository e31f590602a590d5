/*
 * Works out from a build layout where the pipeline's program, interpreter and model cache are, and
 * puts the result into the environment of the child that runs them. pipeline_env uses
 * ensure_model_cache, which prefers the user's cache and otherwise fills it from the copy beside
 * the program that find_pipeline_cli returns. The filling goes through copy_dir_recursive, which
 * fixes the canonical root once and lets copy_tree recurse below it. Nothing is remembered between
 * calls: each look-up tests the disk again.
 */
#include "processing/pipeline_locations.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "config/service_config.hpp"
#include "platform/process.hpp"
#include "recording/audio_jobs.hpp"
#include "storage/data_file.hpp"
#include "storage/settings.hpp"

namespace tesmera::processing {
namespace {

// stat follows links, so a broken link counts as absent, as does a path that cannot be reached; a
// folder counts as present.
bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The path's folder; the path itself when it has none.
fs::path parent_or_self(const fs::path& path) {
  // "/opt/app/bin" gives "/opt/app"; the bare name "tool" gives "tool" itself, because its parent
  // would be an empty path.
  return path.has_relative_path() && path.has_parent_path() ? path.parent_path() : path;
}

// Compares whole path elements, so "/a/bc" is not within "/a/b" although the text begins alike.
// Both paths must be canonical, as ".." is not resolved here.
bool is_within(const fs::path& root, const fs::path& path) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  // A root written with a trailing separator ends in an empty element.
  return r == root.end() || (std::next(r) == root.end() && r->empty());
}

// Replaces `target` with a plain copy of the regular file `source`, through a temporary and a
// rename, so that a link at `target` is replaced rather than written through.
std::error_code copy_file_replacing(const fs::path& source, const fs::path& target) {
  // The permission bits of the source go on to the copy; the mask drops set-user-id and similar
  // bits.
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0)
    return {errno, std::generic_category()};
  auto bytes = storage::read_file_if_present(source);
  if (!bytes)
    return bytes.error();
  // The file can vanish between the stat and the read; that is reported as an error, not copied as
  // an empty file.
  if (!*bytes)
    return std::make_error_code(std::errc::no_such_file_or_directory);
  auto written =
      storage::write_file_atomic(target, **bytes, static_cast<unsigned>(st.st_mode & 0777));
  return written ? std::error_code() : written.error();
}

// Makes `target` a folder of its own: a link found there is removed first, so the copy never
// lands where it points.
std::error_code make_folder(const fs::path& target) {
  std::error_code ec;
  // Looks at the link itself, not at what it points to. A missing target is neither link nor
  // folder and goes on to create_directory, which sets ec afresh.
  const auto status = fs::symlink_status(target, ec);
  if (fs::is_symlink(status)) {
    fs::remove(target, ec);
    if (ec)
      return ec;
  } else if (fs::is_directory(status)) {
    return {};
  }
  fs::create_directory(target, ec);
  return ec;
}

// `root` stays the top of the whole tree during the recursion, so a link from a snapshot folder to
// a blob folder beside it still counts as inside.
std::error_code copy_tree(const fs::path& root, const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec)
    return ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      return ec;
    const fs::path destination = target / it->path().filename();
    // symlink_status keeps a link to a folder from looking like a folder; only real folders are
    // entered, so a loop of links cannot recurse forever.
    const auto status = it->symlink_status(ec);
    if (ec)
      return ec;
    if (fs::is_symlink(status)) {
      // A separate error code, because a link that cannot be resolved is left out and must not end
      // the copy.
      std::error_code skip;
      const fs::path resolved = fs::canonical(it->path(), skip);
      if (skip || !is_within(root, resolved) || !fs::is_regular_file(fs::status(resolved, skip)))
        continue;
      if (auto err = copy_file_replacing(resolved, destination))
        return err;
    } else if (fs::is_directory(status)) {
      if (auto err = make_folder(destination))
        return err;
      if (auto err = copy_tree(root, it->path(), destination))
        return err;
    } else if (auto err = copy_file_replacing(it->path(), destination)) {
      return err;
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops with the error
  // still in ec.
  return ec;
}

void add_path_entry(std::string& list, const std::string& entry) {
  // An empty entry would mean the working folder.
  if (entry.empty())
    return;
  if (!list.empty())
    list += ':';
  list += entry;
}

} // namespace

std::optional<fs::path> find_pipeline_cli(const storage::BuildLayout& layout) {
  const std::string name(kPipelineProgramName);
  // An unreadable program path must not turn into a look-up in the working folder.
  if (layout.installed && !layout.program.empty()) {
    const fs::path folder = parent_or_self(layout.program);
    if (path_exists(folder / name))
      return folder / name;
    // A program /X/Contents/MacOS/app leads to /X/Contents/Resources/tesmera-cli/tesmera-cli.
    const fs::path bundled = parent_or_self(folder) / "Resources" / name / name;
    if (path_exists(bundled))
      return bundled;
  }
  const fs::path dist = layout.base / "scripts" / "dist" / name / name;
  if (path_exists(dist))
    return dist;
  return std::nullopt;
}

// Without a venv the child still starts but exits with a failure, so process_meeting reports a
// failed run rather than a failed start.
fs::path find_python(const storage::BuildLayout& layout) {
  if (!layout.installed) {
    const fs::path venv = layout.base / "venv" / "bin" / "python3";
    if (path_exists(venv))
      return venv;
  }
  return fs::path(kNoPythonPath);
}

fs::path user_model_cache_dir(const fs::path& data_folder) {
  fs::path folder = data_folder;
  while (!folder.has_filename() && folder.has_relative_path())
    folder = folder.parent_path(); // "a/b/" names b
  // "/data/app/" becomes "/data/app" above and gives "/data/pyannote_cache"; a bare "app" or "/"
  // has no usable parent and falls through to HOME.
  if (folder.has_relative_path() && folder.has_parent_path())
    return folder.parent_path() / kModelCacheName;
  const char* home = std::getenv("HOME");
  return (home != nullptr ? fs::path(home) / ".tesmera" : fs::path(".tesmera")) / kModelCacheName;
}

// is_regular_file follows links, so a config.yaml whose blob is missing does not count. Errors
// simply mean "not ready".
bool model_cache_ready(const fs::path& folder) {
  const fs::path model = folder / "hub" / "models--pyannote--speaker-diarization-3.1";
  std::error_code ec;
  if (!fs::is_regular_file(model / "refs" / "main", ec) ||
      !fs::is_directory(model / "snapshots", ec))
    return false;
  fs::directory_iterator it(model / "snapshots", ec);
  if (ec)
    return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      return false;
    std::error_code file_ec;
    if (fs::is_regular_file(it->path() / "config.yaml", file_ec))
      return true;
  }
  return false;
}

std::optional<fs::path> find_pipeline_model_cache(const storage::BuildLayout& layout) {
  if (!layout.installed)
    return std::nullopt;
  const auto cli = find_pipeline_cli(layout);
  if (!cli)
    return std::nullopt;
  // The search starts from the pipeline program that was found, which may lie in another folder
  // than the application. Only existence is tested; ensure_model_cache checks readiness.
  const fs::path folder = parent_or_self(*cli);
  for (const fs::path& candidate :
       {folder / "_internal" / kModelCacheName, folder / kModelCacheName})
    if (path_exists(candidate))
      return candidate;
  return std::nullopt;
}

std::optional<fs::path> ensure_model_cache(const storage::BuildLayout& layout,
                                           const fs::path& data_folder) {
  const fs::path user = user_model_cache_dir(data_folder);
  // A ready user cache returns before any copying, so it is never overwritten.
  if (model_cache_ready(user))
    return user;
  const auto bundled = find_pipeline_model_cache(layout);
  if (!bundled || !model_cache_ready(*bundled))
    return std::nullopt;
  (void)copy_dir_recursive(*bundled, user);
  return model_cache_ready(user) ? user : *bundled;
}

std::error_code copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  // The target folder itself may be a link the user set up (a cache on another disk): it is
  // followed; links inside it are not.
  fs::create_directories(target, ec);
  if (ec)
    return ec;
  // Links are resolved to canonical paths, so the root must be canonical too: on macOS /tmp/x
  // resolves to /private/tmp/x, and a plain /tmp/x would reject its own files.
  const fs::path root = fs::canonical(source, ec);
  if (ec)
    return ec;
  return copy_tree(root, source, target);
}

void pipeline_env(platform::ChildCommand& command, const storage::BuildLayout& layout) {
  using config::Setting;
  auto set = [&](const char* name, std::string value) {
    platform::set_child_env(command, name, std::move(value));
  };
  set("TESMERA_BACKEND_URL", config::service_setting(Setting::BackendUrl));
  set("TESMERA_APP_TOKEN", config::service_setting(Setting::AppToken));
  // Without a webhook in the settings nothing is set, so an inherited SLACK_WEBHOOK_URL stays
  // visible to the child.
  if (auto settings = storage::load_settings(); settings && !settings->slack_webhook_url.empty())
    set("SLACK_WEBHOOK_URL", settings->slack_webhook_url);

  const fs::path program_folder =
      layout.program.empty() ? fs::path() : layout.program.parent_path();
  // Earlier folders win: an installed build's own folder, the two fixed ones, then the inherited
  // PATH.
  std::string path;
  if (layout.installed)
    add_path_entry(path, program_folder.native());
  add_path_entry(path, "/opt/homebrew/bin");
  add_path_entry(path, "/usr/local/bin");
  if (const char* inherited = std::getenv("PATH"))
    add_path_entry(path, inherited);
  set("PATH", path);

  set("TESMERA_FFMPEG", recording::locate_audio_tool("ffmpeg", program_folder));
  set("TESMERA_FFPROBE", recording::locate_audio_tool("ffprobe", program_folder));

  const fs::path data = storage::data_dir();
  const fs::path matplotlib = data / "cache" / "matplotlib";
  std::error_code ec;
  storage::create_private_directories(matplotlib, ec);
  set("MPLCONFIGDIR", matplotlib.native());
  set("MPLBACKEND", "Agg");
  set("HF_HUB_OFFLINE", "1");
  set("HF_DATASETS_OFFLINE", "1");
  set("TRANSFORMERS_OFFLINE", "1");
  set("HF_HUB_DISABLE_TELEMETRY", "1");

  // The first call may copy the whole bundled cache before the child starts. Without a cache the
  // offline switches above still apply.
  if (const auto cache = ensure_model_cache(layout, data)) {
    set("HF_HOME", cache->native());
    // The same "hub" folder that model_cache_ready looks into; HF_HOME names its parent.
    const std::string hub = (*cache / "hub").native();
    set("HUGGINGFACE_HUB_CACHE", hub);
    set("HF_HUB_CACHE", hub);
    set("PYANNOTE_CACHE", hub);
  }
}

} // namespace tesmera::processing
