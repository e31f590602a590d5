// Keeping the data folder the user's own: tightening a folder others can read, and removing
// the temporaries of atomic writes whose writer died before its rename.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tesmera::storage {

// When the data folder can be read, written or entered by others, makes it 0700 and prints
// one "[data-guard]" line saying so. Nothing else is re-moded. Never fails.
void protect_data_dir();

// The writer's process id when `name` has the form of a temporary of write_file_atomic,
// "<name>.tmp.<pid>.<n>"; nullopt otherwise.
std::optional<long> temporary_writer_pid(std::string_view name);

// Whether the process `pid` may still be writing a temporary last modified at `modified`
// named `path`: it is alive, it is this program (or holds the file open), and it was started
// before the file was written. When in doubt (the process cannot be inspected), true.
bool temporary_writer_alive(long pid, const std::filesystem::path& path,
                            std::filesystem::file_time_type modified);

// Removes, from the data folder, its backups folder and the output folder, the temporaries
// whose writer no longer runs. Returns how many were removed. Never fails.
std::size_t sweep_orphan_temporaries();

} // namespace tesmera::storage
