/*
 * Offers two routes to one restart; the command's route writes its event before the process begins
 * to leave.
 */
#include "shell/relaunch.hpp"

#include "storage/event_log.hpp"

namespace tesmera::shell {

void relaunch_app(AppHandle& app) {
  json::Value detail = json::Value::object();
  detail["via"] = "restart";
  storage::append_app_event("relaunch_requested", std::move(detail));
  restart_app(app);
}

void restart_app(AppHandle& app) {
  app.restart();
}

} // namespace tesmera::shell
