#include "recording/prompt_suppression.hpp"

namespace tesmera::recording {

void clear_prompt_suppression() {}

} // namespace tesmera::recording
