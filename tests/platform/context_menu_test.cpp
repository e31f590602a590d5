// The web view's context menu keeps what edits text and drops what would load the page again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/context_menu_linux.hpp"

namespace tesmera::platform {
namespace {

// Written for a separator in the tables below.
constexpr WebKitContextMenuAction kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// The menu as WebKit builds it: one entry per action.
WebKitContextMenu* menu_of(const std::vector<WebKitContextMenuAction>& actions) {
  // The caller owns the returned menu and must unref it. The items need no unref of their own:
  // they are created with a floating reference, which the menu takes over.
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (WebKitContextMenuAction a : actions)
    webkit_context_menu_append(menu, a == kSeparator
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(a));
  return menu;
}

// Reads a menu back in the form the tables use, so that the entries left and their order can be
// compared in one step.
std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  // The list belongs to the menu, so it is walked but not freed.
  for (GList* i = webkit_context_menu_get_items(menu); i != nullptr; i = i->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    // Separators are told apart by asking the item, then written as kSeparator, the same value
    // menu_of turns into one. A table therefore cannot use NO_ACTION for an ordinary entry.
    out.push_back(webkit_context_menu_item_is_separator(item)
                      ? kSeparator
                      : webkit_context_menu_item_get_stock_action(item));
  }
  return out;
}

TEST(ContextMenuTest, KeepsEditingEntriesAndDropsThoseThatLeaveThePage) {
  struct Case {
    const char* where;
    std::vector<WebKitContextMenuAction> offered;
    std::vector<WebKitContextMenuAction> kept;
  };
  // Dropping entries can strand separators. In the inspector row, losing back and reload leaves a
  // separator in front, which must go too. In the picture row, what remains is separator, copy,
  // two separators, copy image, separator; the result is copy, one separator, copy image. The text
  // field row loses nothing, so both of its separators have to survive.
  const std::vector<Case> cases = {
      {"page background",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {}},
      {"background with the inspector",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}},
      {"text field",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_UNICODE}},
      {"link: only its copy stays",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD}},
      {"selected text over a picture: separators neither lead, trail nor double",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD}},
      {"media",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY},
       {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY}},
  };
  for (const Case& c : cases) {
    WebKitContextMenu* menu = menu_of(c.offered);
    // The menu is edited in place, and the answer tells whether anything is left to show: false
    // for the page background, where all four entries go. This call must come before actions_of,
    // which reads the same menu afterwards.
    EXPECT_EQ(keep_entries_that_stay_on_the_page(menu), !c.kept.empty()) << c.where;
    EXPECT_EQ(actions_of(menu), c.kept) << c.where;
    // Gives back the reference from menu_of. The checks above are EXPECT and not ASSERT, so a
    // failing row still gets here and the later rows still run.
    g_object_unref(menu);
  }
}

} // namespace
} // namespace tesmera::platform
