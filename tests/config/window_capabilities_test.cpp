/*
 * Checks which shell operations a window may perform, given its label. A table of label, operation
 * and expected answer is run through window_may, then the command operation is tried for the four
 * known windows.
 */
#include <gtest/gtest.h>

#include "config/window_capabilities.hpp"

using tesmera::config::ShellOperation;
using tesmera::config::window_may;
using enum ShellOperation;

TEST(WindowCapabilities, OperationByWindow) {
  struct Case {
    const char* label;
    ShellOperation op;
    bool allowed;
  };
  // Allowed and refused rows stand side by side to catch rules that are too wide: the mini
  // recorder may hide but not close itself, and the meeting prompt the reverse. The last two rows
  // expect refusal for an unknown and an empty label.
  const Case cases[] = {
      {"mini-recording", hide_self, true},
      {"mini-recording", close_self, false},
      {"meeting-prompt", close_self, true},
      {"meeting-prompt", hide_self, false},
      {"main", hide_self, false},
      {"main", close_self, false},
      {"main", emit_to, true},
      {"main", open_url, true},
      {"meeting-prompt", start_dragging, true},
      {"mini-recording", app_version, true},
      {"main", restart, true},
      {"main", dialogs, true},
      {"mini-recording", dialogs, false},
      {"meeting-prompt", dialogs, false},
      {"dictation-overlay", dialogs, false},
      {"main", update, true},
      {"mini-recording", update, false},
      {"meeting-prompt", update, false},
      {"dictation-overlay", update, false},
      {"dictation-overlay", listen, true},
      {"dictation-overlay", emit, false},
      {"dictation-overlay", emit_to, false},
      {"dictation-overlay", open_url, false},
      {"dictation-overlay", app_version, false},
      {"dictation-overlay", start_dragging, false},
      {"dictation-overlay", hide_self, false},
      {"some-window", emit, false},
      {"", listen, false},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row by label and
  // operation number.
  for (const auto& c : cases)
    EXPECT_EQ(window_may(c.label, c.op), c.allowed) << c.label << " " << static_cast<int>(c.op);
  // Commands carry no permissions.
  for (const char* label : {"main", "mini-recording", "meeting-prompt", "dictation-overlay"})
    EXPECT_TRUE(window_may(label, invoke_command)) << label;
}
