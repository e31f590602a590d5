/*
 * Formats a line before taking the lock, then hands it to the installed sink or, with none, to
 * standard error. One mutex guards both the sink and the set of lines already said, so lines from
 * several threads come out one after another. A capture is a sink that appends to its own list.
 */
#include "platform/diagnostics.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

namespace tesmera::platform {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

DiagnosticSink& current_sink() {
  static DiagnosticSink sink;
  return sink;
}

// The lines diagnostic_line_once has written; guarded by sink_mutex().
std::set<std::string, std::less<>>& said_once() {
  static std::set<std::string, std::less<>> lines;
  return lines;
}

std::string format_line(std::string_view tag, std::string_view text) {
  std::string line;
  line.reserve(tag.size() + text.size() + 3);
  line += '[';
  line += tag;
  line += "] ";
  line += text;
  return line;
}

// Writes the line to the current sink; the caller holds sink_mutex().
void write_line(std::string line) {
  if (current_sink()) {
    // Runs with sink_mutex() held, so a sink that writes a diagnostic line or swaps the sink would
    // deadlock.
    current_sink()(line);
    return;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

} // namespace

void diagnostic_line(std::string_view tag, std::string_view text) {
  std::string line = format_line(tag, text);
  std::lock_guard lock(sink_mutex());
  write_line(std::move(line));
}

void diagnostic_line_once(std::string_view tag, std::string_view text) {
  std::string line = format_line(tag, text);
  std::lock_guard lock(sink_mutex());
  if (said_once().insert(line).second)
    write_line(std::move(line));
}

DiagnosticSink set_diagnostic_sink(DiagnosticSink sink) {
  std::lock_guard lock(sink_mutex());
  DiagnosticSink previous = std::move(current_sink());
  current_sink() = std::move(sink);
  return previous;
}

struct CapturedDiagnostics::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

CapturedDiagnostics::CapturedDiagnostics() : state_(std::make_shared<State>()) {
  {
    // The block ends the lock before set_diagnostic_sink takes the same non-recursive mutex.
    std::lock_guard lock(sink_mutex());
    said_once().clear();
  }
  // The sink shares ownership of the state, so the list lives as long as either holder.
  previous_ = set_diagnostic_sink([state = state_](std::string_view line) {
    std::lock_guard lock(state->mutex);
    state->lines.emplace_back(line);
  });
}

CapturedDiagnostics::~CapturedDiagnostics() {
  // Nested captures must end in reverse order, or an older sink replaces a live one.
  set_diagnostic_sink(std::move(previous_));
}

std::vector<std::string> CapturedDiagnostics::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

} // namespace tesmera::platform
