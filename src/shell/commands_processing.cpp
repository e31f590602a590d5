// Commands of the processing-service client.
#include <algorithm>
#include <limits>

#include "processing/server_client.hpp"
#include "shell/app_handle.hpp"
#include "shell/dispatcher.hpp"
#include "shell/register_commands.hpp"

namespace tesmera::shell {

void register_processing_commands(CommandRegistry& r) {
  r.add("check_processing_online",
        [] { return wait_on_blocking_pool([] { return processing::check_processing_online(); }); });
}

void connect_upload_progress() {
  processing::set_upload_progress_sink(
      [](const std::optional<std::string>& meeting_id, std::uint64_t sent, std::uint64_t total) {
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
        emit_upload_progress(meeting_id, static_cast<std::uint32_t>(std::min(sent, kMax)),
                             static_cast<std::uint32_t>(std::min(total, kMax)));
      });
}

} // namespace tesmera::shell
