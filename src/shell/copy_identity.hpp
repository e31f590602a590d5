// Which application a copy of the program is to the desktop.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tesmera::shell {

// The application id a copy runs under: its single-instance name on the session bus, both parts
// of its windows' class and the folder of its page's web storage ($XDG_DATA_HOME/<id>).
// An installed copy keeps `identifier`, the id its desktop entry, autostart entry and stored
// web data go by. A copy run from a build is an application of its own beside it, one per data
// folder: `identifier` + ".build_" + 8 hex digits of the data folder's absolute path. So it
// neither hands its start over to a running installed copy (or a build copy on other data) nor
// shares web storage (sign-in, synchronisation keys, the first-start question) with one.
std::string copy_application_id(std::string_view identifier, bool installed_copy,
                                const std::filesystem::path& data_folder);

} // namespace tesmera::shell
