// How the desktop knows the program's windows: their class and their icon.
#pragma once

#include "platform/desktop_app.hpp"

namespace tesmera::platform {

// Every window of the program (also those made later) gets the class app_id in both parts of
// WM_CLASS, and the icons of `options`; the program is called app_name. GTK derives the class
// from the program's name as it starts, so the name is given before (name_program) and the
// class after (apply_window_identity) GTK's initialisation, before the first window.
void name_program(const DesktopOptions& options);
void apply_window_identity(const DesktopOptions& options);

} // namespace tesmera::platform
