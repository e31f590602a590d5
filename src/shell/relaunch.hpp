// Restarting the application: the process leaves its event loop as on a quit (the exit event
// "exited" is logged), gives up its session-bus connection so that the new process owns the
// single-instance name, and starts the program again from the path read at start-up, without
// arguments and with the same environment.
#pragma once

#include "shell/app_handle.hpp"

namespace tesmera::shell {

// Command relaunch_app: appends the application event "relaunch_requested" {"via": "restart"},
// then restarts. Returns at once; the process ends when the loop has been left, so the page
// gets no answer.
void relaunch_app(AppHandle& app);

// The page's process restart (the bridge member `restart`): the same restart without the event.
void restart_app(AppHandle& app);

} // namespace tesmera::shell
