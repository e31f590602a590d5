// Tasks recorded in the action-item sections of meeting summaries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tesmera::mcp {

struct ActionItem {
  std::string assignee; // may be empty
  std::string title;    // never empty
  bool completed = false;
};

// The "- [ ] **assignee** title" and "- [x] ..." lines inside sections headed (level 2 or 3)
// with a text that begins with アクションアイテム, in line order. Lines that do not fit are
// skipped.
std::vector<ActionItem> extract_action_items(std::string_view summary);

} // namespace tesmera::mcp
