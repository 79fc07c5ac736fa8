// What the General Options dialog reads when it opens and writes on OK,
// without its window.
#include <gtest/gtest.h>

#include "RecorderTestSupport.h"
#include "recorder/RecorderOptions.h"

using namespace brimla;
using namespace brimla::recorder;
using brimla::test::RecorderEnv;

namespace {

// OK writes the clamped values to the options key and to the chosen set, and
// the list of names; opening again takes the list and the chosen set back.
TEST(RecorderOptionsDialog, OkWritesTheOptionsTheChosenSetAndTheNames) {
  RecorderEnv env;
  TRecorderOptionsModel o(20, 200, 2, 20, 1, 180, "/tmp");
  o.MaxMinNames = {"Live", "Studio"};
  o.MaxMinName = "Live";
  o.MaxSec = 70000; // beyond 16 bits: clamped before it is written
  o.MinMin = 9;
  std::string error;
  ASSERT_TRUE(o.SaveFromDialog(&error)) << error;
  EXPECT_EQ(o.MaxSec, 65535);
  auto& r = env.Reg();
  EXPECT_EQ(r.ReadInteger(kOptionsKey, "MaxSec", -1), 65535);
  EXPECT_EQ(r.ReadInteger(std::string(kOptionsKey) + "\\Live", "MinMin", -1), 9);
  EXPECT_EQ(r.ReadString(kOptionsKey, "AutoTrackNames", ""), "Live\r\nStudio");
  EXPECT_TRUE(env.Boxes.empty());

  // The names come from the key the caller names; the chosen set's values win.
  r.WriteString(kMainKey, "AutoTrackNames", "Live\r\nOther");
  r.WriteInteger(std::string(kOptionsKey) + "\\Live", "MinMin", 11);
  TRecorderOptionsModel again(20, 200, 2, 20, 1, 180, "/tmp");
  again.MaxMinName = "Live";
  ASSERT_TRUE(again.LoadForDialog(kMainKey, &error)) << error;
  EXPECT_EQ(again.MaxMinNames, (std::vector<std::string>{"Live", "Other"}));
  EXPECT_EQ(again.MinMin, 11);
  EXPECT_EQ(again.MaxSec, 65535);

  // Without a chosen set only the options key is written.
  again.MaxMinName.clear();
  again.MinMin = 6;
  ASSERT_TRUE(again.SaveFromDialog(&error));
  EXPECT_EQ(r.ReadInteger(kOptionsKey, "MinMin", -1), 6);
  EXPECT_EQ(r.ReadInteger(std::string(kOptionsKey) + "\\Live", "MinMin", -1), 11);
}

TEST(RecorderOptionsDialog, CreateFolderMakesParentsOrSaysWhy) {
  RecorderEnv env;
  const std::string deep = env.Dir.File("a/b/c");
  EXPECT_EQ(TRecorderOptionsModel::MakeDirectory(deep), "");
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_EQ(TRecorderOptionsModel::MakeDirectory(""), "Unable to create the path \"\".");
  const std::string blocked = env.Dir.File("file");
  test::WriteFileBytes(blocked, "x");
  EXPECT_EQ(TRecorderOptionsModel::MakeDirectory(blocked + "/sub"),
            "Unable to create the path \"" + blocked + "/sub\".");
}

} // namespace
