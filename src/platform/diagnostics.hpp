// Diagnostic lines: "[tag] text" on standard error, one line each, from any thread. Tests swap
// the sink to see what was said.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tesmera::platform {

// Writes "[tag] text" and a line break to the current sink.
void diagnostic_line(std::string_view tag, std::string_view text);

// The same, but only the first time this process is asked for this exact line: for a state that
// does not change while the program runs (a setting read from the environment) and is met on
// every call. A new CapturedDiagnostics forgets what was said, so that each capture sees it.
void diagnostic_line_once(std::string_view tag, std::string_view text);

// Receives whole lines without their line break.
using DiagnosticSink = std::function<void(std::string_view line)>;

// Replaces the sink (an empty function restores standard error) and returns the previous one.
DiagnosticSink set_diagnostic_sink(DiagnosticSink sink);

// Collects every diagnostic line while it lives; the previous sink comes back afterwards.
class CapturedDiagnostics {
public:
  CapturedDiagnostics();
  ~CapturedDiagnostics();
  CapturedDiagnostics(const CapturedDiagnostics&) = delete;
  CapturedDiagnostics& operator=(const CapturedDiagnostics&) = delete;

  std::vector<std::string> lines() const;

private:
  struct State;
  std::shared_ptr<State> state_;
  DiagnosticSink previous_;
};

} // namespace tesmera::platform
