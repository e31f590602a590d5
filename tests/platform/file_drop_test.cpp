// Files dropped on a window reach the main page as paths: local files only, in drop order.
#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "platform/fake/web_shell_fake.hpp"
#include "platform/web_shell.hpp"

namespace tesmera::platform {
namespace {

TEST(FileDropTest, KeepsOnlyLocalFilesInOrder) {
  struct Case {
    std::vector<std::string> uris;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {{"file:///home/u/a.m4a", "file:///home/u/b.wav"}, {"/home/u/a.m4a", "/home/u/b.wav"}},
      {{"file:///home/u/%E4%BC%9A%E8%AD%B0%20%231.mp3\r\n"}, {"/home/u/会議 #1.mp3"}},
      {{"# a comment", "https://example.com/a.mp3", "  ", "file:///x/c.ogg"}, {"/x/c.ogg"}},
      {{"file://otherhost/share/a.wav", "file:relative.wav", "/plain/path.wav"}, {}},
      {{"file://localhost/x/d.wav"}, {"/x/d.wav"}},
      {{"file:///x/%FF%FE.wav"}, {}}, // not UTF-8: the page could not read the name
  };
  for (const Case& c : cases)
    EXPECT_EQ(local_paths_of_uris(c.uris), c.paths) << c.uris.front();
}

TEST(FileDropTest, OnlyTheMainWindowGetsTheEvent) {
  ManualClock clock;
  FakeWebShell shell{clock};
  EXPECT_FALSE(deliver_file_drop(shell, "mini-recording", {"file:///a.wav"}));
  EXPECT_FALSE(deliver_file_drop(shell, "main", {"https://example.com/a.wav"}));
  EXPECT_TRUE(deliver_file_drop(shell, "main", {"file:///a/b%22c.wav", "file:///d.mp4"}));
  const std::vector<RecordedEvent> want = {
      {"main", "file-drop", R"({"paths":["/a/b\"c.wav","/d.mp4"]})"}};
  EXPECT_EQ(shell.events(), want);
}

} // namespace
} // namespace tesmera::platform
