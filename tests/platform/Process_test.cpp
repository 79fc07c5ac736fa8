// Command-line splitting, argument templates, starting programs, system services.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Process.h"
#include "platform/SystemServices.h"
#include "support/TestSupport.h"

using namespace brimla::platform;
using Args = std::vector<std::string>;

TEST(Process, SplitsLikeWindowsPrograms) {
  struct Case {
    const char* Line;
    Args Want;
  };
  const Case cases[] = {
      {"", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {R"(lame "my file.wav" out.mp3)", {"lame", "my file.wav", "out.mp3"}},
      {R"(a\b c:\x\)", {R"(a\b)", R"(c:\x\)"}},
      {R"("a\"b")", {R"(a"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("a""b" c)", {R"(a"b)", "c"}},
      {R"("unterminated arg)", {"unterminated arg"}},
      {R"(x"y z"w)", {"xy zw"}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(SplitCommandLine(k.Line), k.Want) << k.Line;
  }
}

TEST(Process, RunsProgramsWithoutAShellAndReportsExitCodes) {
  brimla::test::TempDir dir;
  std::string marker = dir.File("it's; here");
  auto r = RunProcess({"touch", marker});
  ASSERT_TRUE(r.Started) << r.Error;
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_TRUE(std::filesystem::exists(marker));

  r = RunProcess({"sh", "-c", "exit 3"});
  EXPECT_EQ(r.ExitCode, 3);

  // Error output is kept when asked for: its last part, however long.
  r = RunProcess({"sh", "-c",
                  "i=0; while [ $i -lt 2000 ]; do echo line $i >&2; i=$((i+1)); done; "
                  "echo last words >&2; exit 4"},
                 {}, true);
  EXPECT_EQ(r.ExitCode, 4);
  EXPECT_LE(r.ErrorOutput.size(), kErrorOutputKeep);
  EXPECT_GT(r.ErrorOutput.size(), kErrorOutputKeep / 2);
  EXPECT_EQ(r.ErrorOutput.substr(r.ErrorOutput.size() - 11), "last words\n");

  r = RunProcess({"brimla-no-such-program"});
  EXPECT_FALSE(r.Started);
  EXPECT_NE(r.Error.find("not found"), std::string::npos);
  EXPECT_FALSE(RunProcess({}).Started);
}

TEST(Process, SystemFolderAndFreeSpace) {
  brimla::test::TempDir dir;
  {
    brimla::test::ScopedEnv env("BRIMLA_SYSTEM_DIR", dir.Path() + "/");
    EXPECT_EQ(SystemFolder(), dir.Path());
    brimla::test::WriteFileBytes(dir.File("x.so"), "x");
    EXPECT_EQ(FindInSystemFolder("x.so"), dir.File("x.so"));
    EXPECT_EQ(FindInSystemFolder("y.so"), "");
    TLibrary lib;
    EXPECT_FALSE(lib.Load("x.so")); // not a library: an error, no crash
    EXPECT_FALSE(lib.Error().empty());
    EXPECT_EQ(lib.Symbol("anything"), nullptr);
  }
  EXPECT_FALSE(SystemFolder().empty());
  EXPECT_GT(FreeDiskSpace(dir.Path()), 0);
  EXPECT_EQ(FreeDiskSpace(dir.File("missing/deeper")), -1);

  TLibrary libc;
  ASSERT_TRUE(libc.Load("libc.so.6")) << libc.Error();
  EXPECT_NE(libc.Entry<int (*)(const char*)>("puts"), nullptr);
}

namespace {
int64_t gFakeFree = 0;
int gFakeQueries = 0;
int64_t FakeFree(const std::string&) {
  ++gFakeQueries;
  return gFakeFree;
}
} // namespace

TEST(Process, FreeSpaceCheckAsksOncePerSliceAndExactlyNearTheEnd) {
  TFreeSpaceCheck check(FakeFree);
  check.SetFolder("/x");
  // A roomy volume: thousands of frame-sized writes, one query per slice.
  gFakeFree = int64_t{1} << 40;
  gFakeQueries = 0;
  for (int i = 0; i < 10000; ++i) {
    ASSERT_TRUE(check.Room(418, 10240));
  }
  EXPECT_LE(gFakeQueries, 10000 * 418 / TFreeSpaceCheck::kSlice + 1);
  // Near the end every write asks, and the last write that does not fit fails.
  gFakeFree = 10240 + 3 * 418 + 100;
  check.SetFolder("/x");
  gFakeQueries = 0;
  EXPECT_TRUE(check.Room(418, 10240));
  gFakeFree -= 418; // the volume follows what was written
  EXPECT_TRUE(check.Room(418, 10240));
  gFakeFree -= 418;
  EXPECT_TRUE(check.Room(418, 10240));
  gFakeFree -= 418;
  EXPECT_FALSE(check.Room(418, 10240));
  EXPECT_EQ(gFakeQueries, 4);
  // A volume that cannot be asked has no room.
  gFakeFree = -1;
  check.SetFolder("/gone");
  EXPECT_FALSE(check.Room(1, 0));
}
