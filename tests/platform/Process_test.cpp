// Command-line splitting, argument templates, starting programs, system services.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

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

namespace {
// What a child wrote into the pipe, its exit status, the pipe closed.
std::pair<std::string, int> OutputAndStatus(const TSpawned& S) {
  std::string out;
  ReadUntilClosed(S.Output, [&out](std::string_view Piece) { out.append(Piece); });
  ::close(S.Output);
  return {out, WaitProcess(S.Pid)};
}
} // namespace

// A child sees its three streams and nothing else of ours: neither a file we
// opened without close-on-exec nor the pipe of a child started before it.
TEST(Process, SpawnedChildrenHoldOnlyTheirStreams) {
  brimla::test::TempDir dir;
  brimla::test::WriteFileBytes(dir.File("held"), "x");
  const int held = ::open(dir.File("held").c_str(), O_RDONLY);
  ASSERT_GE(held, 3);
  ASSERT_EQ(::fcntl(held, F_GETFD) & FD_CLOEXEC, 0);

  TSpawnOptions quiet;
  quiet.Input = TChildStream::Pipe; // kept open while the next child starts
  quiet.Output = TChildStream::Null;
  const TSpawned first = SpawnProcess({"/bin/cat"}, quiet);
  ASSERT_EQ(first.Error, 0) << std::strerror(first.Error);
  ASSERT_GE(first.Input, 3);

  TSpawnOptions piped;
  piped.Input = TChildStream::Null;
  piped.Output = TChildStream::Pipe;
  const std::string probe = "for f in 0 1 2 " + std::to_string(held) + " " +
                            std::to_string(first.Input) +
                            "; do [ -e /proc/$$/fd/$f ] && printf '%s ' $f; done; exit 7";
  const TSpawned s = SpawnProcess({"/bin/sh", "-c", probe}, piped);
  ASSERT_EQ(s.Error, 0) << std::strerror(s.Error);
  EXPECT_EQ(s.Input, -1);
  EXPECT_EQ(s.Errors, -1);
  EXPECT_EQ(OutputAndStatus(s), std::make_pair(std::string("0 1 2 "), 7));

  // The first child ends when its input closes: nobody else held the pipe.
  ::close(first.Input);
  EXPECT_EQ(WaitProcess(first.Pid), 0);
  ::close(held);
}

TEST(Process, SpawnRedirectsSearchesAndReportsErrors) {
  brimla::test::TempDir dir;
  // Standard input from /dev/null, errors into the pipe, in the folder asked for.
  TSpawnOptions o;
  o.Input = TChildStream::Null;
  o.Errors = TChildStream::Pipe;
  o.Output = TChildStream::Null;
  o.WorkingDir = dir.Path();
  o.SearchPath = true;
  TSpawned s = SpawnProcess({"sh", "-c", "echo out; cat >&2; pwd >&2; echo err >&2"}, o);
  ASSERT_EQ(s.Error, 0) << std::strerror(s.Error);
  ASSERT_GE(s.Errors, 0);
  std::string err;
  ReadUntilClosed(s.Errors, [&err](std::string_view Piece) { err.append(Piece); });
  ::close(s.Errors);
  EXPECT_EQ(WaitProcess(s.Pid), 0);
  EXPECT_EQ(err, std::filesystem::canonical(dir.Path()).string() + "\nerr\n");

  // The program to run apart from the name it is given.
  TSpawnOptions named;
  named.Output = TChildStream::Pipe;
  named.Program = "/bin/sh";
  s = SpawnProcess({"my-name", "-c", "printf %s \"$0\""}, named);
  ASSERT_EQ(s.Error, 0);
  EXPECT_EQ(OutputAndStatus(s), std::make_pair(std::string("my-name"), 0));

  // Without the search a bare name is not found; nothing is left open.
  const struct {
    Args Line;
    bool Search;
    int Error;
  } failures[] = {
      {{"sh", "-c", "exit 0"}, false, ENOENT},
      {{"brimla-no-such-program"}, true, ENOENT},
      {{dir.File("held")}, false, EACCES},
      {{""}, true, ENOENT},
      {{}, true, EINVAL},
  };
  brimla::test::WriteFileBytes(dir.File("held"), "not a program");
  for (const auto& f : failures) {
    TSpawnOptions p;
    p.Output = TChildStream::Pipe;
    p.SearchPath = f.Search;
    const TSpawned r = SpawnProcess(f.Line, p);
    EXPECT_EQ(r.Error, f.Error) << (f.Line.empty() ? "(none)" : f.Line[0]);
    EXPECT_EQ(r.Pid, -1);
    EXPECT_EQ(r.Output, -1);
  }
  // A killed child reports 128 + the signal.
  s = SpawnProcess({"/bin/sh", "-c", "kill -9 $$"});
  ASSERT_EQ(s.Error, 0);
  EXPECT_EQ(WaitProcess(s.Pid), 128 + 9);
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
