/*
 * Runs the setattr fill helpers on a message that already holds data and compares protoc's text of
 * the result. Since protoc prints the fields that are set, an extra or leftover field fails the
 * test just as a missing one does.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support/protoc_tool.h"
#include "wire/setattr.h"

namespace tesk {
namespace {

using ::tesk::testing::ProtocDecode;

TEST(Setattr, FixedOperationsMatchProtoc) {
  const struct {
    const char *what;
    // Wraps helpers with different argument lists in one signature, so that the loop can treat
    // them alike.
    std::function<void(fs::SetattrMsg *)> fill;
    const char *text;
  } cases[] = {
      {"truncate", [](fs::SetattrMsg *s) { FillTruncateSetattr(4096, s); },
       "mtimenow: true\nctimenow: true\nsize: 4096\n"},
      {"access time", [](fs::SetattrMsg *s) { FillAccessTimeNowSetattr(s); },
       "atimenow: true\n"},
      {"writable link",
       [](fs::SetattrMsg *s) { FillVolumeLinkSetattr(true, false, 1000, 100, s); },
       "mode: 438\nuid: 1000\ngid: 100\nvollinkattr {\n"
       "  type: VolLinkAttrTypeWritable\n  flag4: false\n}\n"},
      {"mirror link",
       [](fs::SetattrMsg *s) { FillVolumeLinkSetattr(false, true, 0, 0, s); },
       "mode: 438\nuid: 0\ngid: 0\nvollinkattr {\n"
       "  type: VolLinkAttrTypeMirror\n  flag4: true\n}\n"},
  };
  // Mode 438 in the link cases is octal 0666. The zero uid and gid of the mirror case must still
  // be printed, so the helper has to set them explicitly.
  for (const auto &c : cases) {
    fs::SetattrMsg setattr;
    setattr.set_num4(9);  // left over from earlier use: cleared
    c.fill(&setattr);
    EXPECT_EQ(ProtocDecode("tesk.fs.SetattrMsg", setattr.SerializeAsString()),
              c.text)
        << c.what;
  }
}

}  // namespace
}  // namespace tesk
