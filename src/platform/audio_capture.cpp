/*
 * Holds the process-wide capture backend behind one mutex, creating the PulseAudio one on first
 * request.
 */
#include "platform/audio_capture.hpp"

#include <mutex>
#include <utility>

namespace tesmera::platform {
namespace {

std::mutex& backend_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<CaptureBackend>& installed_backend() {
  static std::shared_ptr<CaptureBackend> backend;
  return backend;
}

} // namespace

std::shared_ptr<CaptureBackend> capture_backend() {
  std::lock_guard guard(backend_mutex());
  if (!installed_backend())
    installed_backend() = pulse_capture_backend();
  return installed_backend();
}

// Installing null makes the next capture_backend call create the PulseAudio backend again. Callers
// holding the earlier pointer keep that backend alive.
void set_capture_backend(std::shared_ptr<CaptureBackend> backend) {
  std::lock_guard guard(backend_mutex());
  installed_backend() = std::move(backend);
}

} // namespace tesmera::platform
