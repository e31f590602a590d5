// The web view's own context menu: the text-editing entries stay, those that leave the page go.
#pragma once

#include <webkit2/webkit2.h>

namespace tesmera::platform {

// Removes from `menu` the entries that go back, forward, stop, reload, or open or save a link,
// picture, frame or media elsewhere (the page is the whole application, and loading it again
// drops what it holds, a running recording included), and the separators that this leaves at
// an edge or doubled. Answers whether the menu should still show: false when nothing is left.
bool keep_entries_that_stay_on_the_page(WebKitContextMenu* menu);

} // namespace tesmera::platform
