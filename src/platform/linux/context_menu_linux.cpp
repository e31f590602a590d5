/*
 * Walks a web view's context menu once, removing the stock actions that leaves_page lists and
 * tidying the separators around what is left; an action it doesn't list stays.
 */
#include "platform/linux/context_menu_linux.hpp"

namespace tesmera::platform {
namespace {

bool leaves_page(WebKitContextMenuAction action) {
  switch (action) {
  case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
  case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
  case WEBKIT_CONTEXT_MENU_ACTION_STOP:
  case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
  case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
  case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
  case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
  case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
  case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
  case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
  case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
  case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
  case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
  case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
    return true;
  default:
    return false;
  }
}

} // namespace

bool keep_entries_that_stay_on_the_page(WebKitContextMenu* menu) {
  // A copy of the list is walked, because removing an item changes the menu's own list.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool after_entry = false;
  // The last separator kept that has no entry after it yet. For Back, separator, Copy, separator,
  // Reload, the first separator goes because no entry precedes it; the second is kept for now, and
  // as Reload goes too, the end of the walk removes it and leaves Copy.
  WebKitContextMenuItem* separator = nullptr;
  for (GList* i = items; i != nullptr; i = i->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (!after_entry || separator != nullptr)
        webkit_context_menu_remove(menu, item);
      else
        separator = item;
    } else if (leaves_page(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
    } else {
      after_entry = true;
      separator = nullptr;
    }
  }
  if (separator != nullptr)
    webkit_context_menu_remove(menu, separator);
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) > 0;
}

} // namespace tesmera::platform
