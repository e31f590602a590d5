// Where the local speech pipeline lives, the environment it runs in, and its offline model
// cache.
//
// The pipeline is either the program "tesmera-cli" or the script tesmera.py run by the
// interpreter of a development checkout's venv. Every lookup is a pure function of the build
// layout (storage::BuildLayout), so both kinds of build can be checked from one program.
//
// The model cache ("pyannote_cache") lies beside the data folder. An installed build ships a
// ready copy beside its pipeline program; the user's cache is filled from it when it is not
// ready yet.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/child_process.hpp"
#include "storage/data_dir.hpp"

namespace tesmera::processing {

namespace fs = std::filesystem;

inline constexpr std::string_view kPipelineProgramName = "tesmera-cli";
inline constexpr std::string_view kPipelineScriptName = "tesmera.py";
// Stands in for the interpreter where there is none: a program that only fails.
inline constexpr std::string_view kNoPythonPath = "/usr/bin/false";
inline constexpr std::string_view kModelCacheName = "pyannote_cache";

// Installed: "tesmera-cli" beside the program, else Resources/tesmera-cli/tesmera-cli in the
// program folder's parent. Any build: scripts/dist/tesmera-cli/tesmera-cli below the base
// folder. nullopt when none exists.
std::optional<fs::path> find_pipeline_cli(const storage::BuildLayout& layout);

// Development build: venv/bin/python3 below the base folder when it exists; otherwise
// kNoPythonPath.
fs::path find_python(const storage::BuildLayout& layout);

// pyannote_cache in the data folder's parent; $HOME/.tesmera/pyannote_cache when the data
// folder has none (a relative .tesmera without HOME).
fs::path user_model_cache_dir(const fs::path& data_folder);

// True when hub/models--pyannote--speaker-diarization-3.1 in `folder` holds the file
// refs/main and a folder snapshots of which some entry holds the file config.yaml.
bool model_cache_ready(const fs::path& folder);

// Installed build only: _internal/pyannote_cache, else pyannote_cache, beside the pipeline
// program, whichever exists first.
std::optional<fs::path> find_pipeline_model_cache(const storage::BuildLayout& layout);

// The model cache to use: the user's when ready; else, when the pipeline's copy is ready, the
// user's after copying that copy over it (a failed copy is ignored), or the copy itself when
// the user's is still not ready; else nullopt.
std::optional<fs::path> ensure_model_cache(const storage::BuildLayout& layout,
                                           const fs::path& data_folder);

// Copies the tree `source` into `target` (created with its parents). Links are followed only
// when they lead to a file inside `source`'s tree (a model cache links its snapshots to its
// blobs); such a file arrives as a plain file. Links to folders, broken links and links that
// lead outside are left out. Every file is written to a temporary beside its destination and
// renamed over it, so nothing is ever written through a link found in `target`; a link there
// where a folder belongs is replaced by the folder. The first error ends the copy (what was
// copied stays).
std::error_code copy_dir_recursive(const fs::path& source, const fs::path& target);

// Adds the pipeline's variables to the command: the backend address and application token,
// the Slack webhook (when the settings hold one), PATH, the audio tools, the matplotlib folder
// (created), the offline switches of the model hub and, with a model cache, its four
// locations. Everything else is inherited.
void pipeline_env(platform::ChildCommand& command, const storage::BuildLayout& layout);

} // namespace tesmera::processing
