// Suppression of meeting prompts, as far as recording needs it.
#pragma once

namespace tesmera::recording {

// Ends any suppression of meeting prompts now in force (a recording has started). Until the
// meeting watcher keeps a suppression, there is none to end and this does nothing.
void clear_prompt_suppression();

} // namespace tesmera::recording
