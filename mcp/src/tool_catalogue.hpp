// The five tool descriptors answered to "tools/list".
#pragma once

#include "json/json.hpp"

namespace tesmera::mcp {

// A new array of the five descriptors, the same every time.
json::Value tool_definitions();

} // namespace tesmera::mcp
