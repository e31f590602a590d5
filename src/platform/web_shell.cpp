#include "platform/web_shell.hpp"

namespace tesmera::platform {

std::optional<Monitor> WebShell::primary_monitor() const {
  const std::vector<Monitor> all = monitors();
  for (const Monitor& m : all)
    if (m.primary)
      return m;
  if (!all.empty())
    return all.front();
  return std::nullopt;
}

} // namespace tesmera::platform
