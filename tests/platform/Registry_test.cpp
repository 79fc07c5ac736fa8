// The settings store: value round trips through the file, defaults and
// failure zeros, name rules, damaged files, and several writers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Registry.h"
#include "platform/RegistryText.h"
#include "support/TestSupport.h"

using namespace brimla::platform;
using brimla::test::ReadFileBytes;
using brimla::test::ScopedEnv;
using brimla::test::TempDir;
using brimla::test::WriteFileBytes;

namespace {

// Exercises the settings store against real files in temporary folders. Tests either write through
// one Registry and read back through a fresh one on the same path, or plant raw text and look at
// what reads and the next write make of it. ParseFile is the shared check that a written file is
// whole. The tests of the process-wide store set environment variables and must call
// Registry::Reset around that, since the store outlives a test. The last tests share one file
// between forked processes, or one Registry between threads, to show that no update is lost or
// seen half done.
constexpr const char* Main = "Software\\Brimla";

uint64_t Bits(double D) {
  uint64_t b;
  std::memcpy(&b, &D, sizeof b);
  return b;
}

// The store file parsed whole, or a test failure.
RegTree ParseFile(const std::string& Path) {
  RegTree tree;
  // EXPECT is used rather than ASSERT because a fatal assertion can only return from a void
  // function. On failure the caller still gets a tree and goes on.
  EXPECT_TRUE(ParseRegistryText(ReadFileBytes(Path), tree)) << ReadFileBytes(Path);
  EXPECT_EQ(tree.SkippedLines, 0u);
  return tree;
}

class RegistryTest : public ::testing::Test {
protected:
  // Dir must stay declared before Path, whose initializer uses it. A new fixture is built for each
  // test, so every test starts without a store file.
  TempDir Dir;
  std::string Path = Dir.File("registry.reg");
};

// A folder on tmpfs when there is one: every write flushes file and folder,
// which costs tens of milliseconds on a disk, while the lock and rename steps
// under test behave the same.
std::unique_ptr<TempDir> FastTempDir() {
  struct stat st;
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0) {
    // The variable is overridden only until the return, but the TempDir is built before that, so
    // it still sees the override.
    ScopedEnv tmp("TMPDIR", "/dev/shm");
    return std::make_unique<TempDir>();
  }
  return std::make_unique<TempDir>();
}

class RegistryWritersTest : public ::testing::Test {
protected:
  std::unique_ptr<TempDir> Dir = FastTempDir();
  std::string Path = Dir->File("registry.reg");
};

// ---- round trips ----

TEST_F(RegistryTest, EveryKindRoundTripsThroughTheFile) {
  const int32_t ints[] = {
      0, 1, 42, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
  // The texts cover quoting, line breaks, control characters and malformed UTF-8. The NUL case
  // passes its length, 3 + 1 + 6 = 10, because a plain char pointer would end at the NUL. The
  // literal with the umlaut is split in two so that the "e" is not read as one more digit of the
  // \x9f escape.
  const std::string strings[] = {
      "",
      "plain text",
      "C:\\Music\\\"quoted\"\\",
      "\\\\server\\share\\",
      "line one\r\nline two\r\n",
      "\n",
      "\r",
      "lf\nonly",
      "tab\tand \x01\x1f\x7f controls",
      std::string("nul\0inside", 10),
      "Gr\xc3\xbc\xc3\x9f"
      "e \xe2\x82\xac \xf0\x9f\x8e\xb5",
      "not utf-8 \xff\xfe \xc3",
      "not utf-8 \xed\xa0\x80 with\r\nbreak \xf0\x9f",
      "ends in backslash\\",
      "=\"x\"=dword:00000001",
      std::string(20000, 'x') + "\r\n",
  };
  // These are the values that a detour through decimal text or an ordinary comparison could change
  // unnoticed: the negative zero, the smallest denormal, infinity and NaN.
  const double floats[] = {0.0,
                           -0.0,
                           1.5,
                           -1e308,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  const int64_t currencies[] = {0, 12345678 * 10000LL, -1, std::numeric_limits<int64_t>::min(),
                                std::numeric_limits<int64_t>::max()};
  const double dates[] = {1.0, 45000.5, -693593.0};

  {
    Registry w(Path);
    for (size_t i = 0; i < std::size(ints); ++i) {
      ASSERT_TRUE(w.WriteInteger(Main, "I" + std::to_string(i), ints[i]));
    }
    ASSERT_TRUE(w.WriteBool(Main, "BTrue", true));
    ASSERT_TRUE(w.WriteBool(Main, "BFalse", false));
    for (size_t i = 0; i < std::size(strings); ++i) {
      ASSERT_TRUE(w.WriteString(Main, "S" + std::to_string(i), strings[i]));
    }
    for (size_t i = 0; i < std::size(floats); ++i) {
      ASSERT_TRUE(w.WriteFloat(Main, "F" + std::to_string(i), floats[i]));
    }
    for (size_t i = 0; i < std::size(currencies); ++i) {
      ASSERT_TRUE(w.WriteCurrency(Main, "C" + std::to_string(i), currencies[i]));
    }
    for (size_t i = 0; i < std::size(dates); ++i) {
      ASSERT_TRUE(w.WriteDateTime(Main, "D" + std::to_string(i), dates[i]));
    }
  }
  ParseFile(Path);

  Registry r(Path); // a fresh instance reads the file, not a cache
  for (size_t i = 0; i < std::size(ints); ++i) {
    // The default of 7 is not among the stored values, so a value that went missing cannot pass as
    // a match. The other loops pick their defaults the same way.
    EXPECT_EQ(r.ReadInteger(Main, "I" + std::to_string(i), 7), ints[i]) << i;
  }
  // Each boolean gets the opposite of its stored value as the default, for the same reason.
  EXPECT_TRUE(r.ReadBool(Main, "BTrue", false));
  EXPECT_FALSE(r.ReadBool(Main, "BFalse", true));
  for (size_t i = 0; i < std::size(strings); ++i) {
    EXPECT_EQ(r.ReadString(Main, "S" + std::to_string(i), "default"), strings[i]) << i;
  }
  for (size_t i = 0; i < std::size(floats); ++i) {
    EXPECT_EQ(Bits(r.ReadFloat(Main, "F" + std::to_string(i), 7.0)), Bits(floats[i])) << i;
  }
  for (size_t i = 0; i < std::size(currencies); ++i) {
    EXPECT_EQ(r.ReadCurrency(Main, "C" + std::to_string(i), 7), currencies[i]) << i;
  }
  for (size_t i = 0; i < std::size(dates); ++i) {
    EXPECT_EQ(Bits(r.ReadDateTime(Main, "D" + std::to_string(i), 7.0)), Bits(dates[i])) << i;
  }
}

TEST_F(RegistryTest, WritesTheExportFormat) {
  Registry reg(Path);
  ASSERT_TRUE(reg.WriteInteger(Main, "Volume", 42));
  ASSERT_TRUE(reg.WriteString(Main, "m3uFile", "C:\\x \"q\""));
  ASSERT_TRUE(reg.WriteDateTime(Main, "When", 1.0));
  // A line break cannot stand in a one-line quoted string, so this text is expected as hex(1):
  // UTF-16 with the low byte first, closed by a 00,00 terminator.
  ASSERT_TRUE(reg.WriteString(Main, "AutoTrackName", "a\r\nb"));
  ASSERT_TRUE(reg.WriteCurrency(Main, "Price", 10000));
  ASSERT_TRUE(reg.WriteString(Main, "", "default value"));
  // Values come out sorted by name without regard to case (m3uFile before Price), not in the order
  // written, and the default value leads as @. The parent key gets its own section although it
  // holds nothing. Numbers are stored low byte first: 10000 is 0x2710, hence 10,27, and the double
  // 1.0 is 0x3FF0000000000000, hence f0,3f at the end.
  EXPECT_EQ(ReadFileBytes(Path), "Windows Registry Editor Version 5.00\n"
                                 "\n"
                                 "[HKEY_CURRENT_USER\\Software]\n"
                                 "\n"
                                 "[HKEY_CURRENT_USER\\Software\\Brimla]\n"
                                 "@=\"default value\"\n"
                                 "\"AutoTrackName\"=hex(1):61,00,0d,00,0a,00,62,00,00,00\n"
                                 "\"m3uFile\"=\"C:\\\\x \\\"q\\\"\"\n"
                                 "\"Price\"=hex:10,27,00,00,00,00,00,00\n"
                                 "\"Volume\"=dword:0000002a\n"
                                 "\"When\"=hex:00,00,00,00,00,00,f0,3f\n"
                                 "\n");
}

TEST_F(RegistryTest, ReadsRegeditStyleFiles) {
  // A BOM, CR LF line ends, comments, the default value, a hex list going on
  // over lines, the DWORD and string types in hex form, types we do not use.
  WriteFileBytes(Path, "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
                       "; exported by hand\r\n"
                       "[HKEY_CURRENT_USER\\Software\\Brimla\\Timer]\r\n"
                       "@=\"dflt\"\r\n"
                       "\"Start\"=hex:00,00,00,00,\\\r\n"
                       "  00,00,f0,3f\r\n"
                       "\"Count\"=hex(4):2a,00,00,00\r\n"
                       "\"Name\" = hex(1):41,00,0a,00,00,00\r\n"
                       "\"Multi\"=hex(7):41,00,00,00,00,00\r\n"
                       "\"Hex\"=DWORD:FF\r\n");
  Registry reg(Path);
  const std::string timer = "Software\\Brimla\\Timer";
  EXPECT_EQ(reg.ReadString(timer, "", "x"), "dflt");
  // The list is split after four bytes by a backslash and goes on after the indent. Joined, its
  // eight bytes are the double 1.0.
  EXPECT_EQ(reg.ReadDateTime(timer, "Start", 0.0), 1.0);
  EXPECT_EQ(reg.ReadInteger(timer, "Count", 0), 42);
  // The bytes 41,00,0a,00 give "A" and a line feed; the final 00,00 is the terminator and is not
  // part of the string.
  EXPECT_EQ(reg.ReadString(timer, "Name", ""), "A\n");
  // A hex(7) value exists but has no reader here, so ReadString treats it as the wrong kind and
  // hands back the default.
  EXPECT_EQ(reg.ReadString(timer, "Multi", "d"), "d");
  EXPECT_TRUE(reg.ValueExists(timer, "Multi"));
  // The keyword may be in capitals and the number shorter than eight digits: FF is 255.
  EXPECT_EQ(reg.ReadInteger(timer, "Hex", 0), 255);
  EXPECT_TRUE(reg.KeyExists("Software")); // ancestors exist

  // Rewriting keeps the value of a type we do not use, byte for byte.
  ASSERT_TRUE(reg.WriteInteger(timer, "Other", 1));
  EXPECT_NE(ReadFileBytes(Path).find("\"Multi\"=hex(7):41,00,00,00,00,00\n"), std::string::npos);
  // Comments, CR LF and unused types do not count as damage, so the write above made no copy
  // aside.
  EXPECT_FALSE(std::filesystem::exists(Path + ".bad"));
}

// ---- defaults and failures ----

TEST_F(RegistryTest, MissingOrWrongKindGivesTheDefault) {
  WriteFileBytes(Path, "Windows Registry Editor Version 5.00\n\n"
                       "[HKEY_CURRENT_USER\\Software\\Brimla]\n"
                       "\"Int\"=dword:00000005\n"
                       "\"Str\"=\"12\"\n"
                       "\"Short\"=hex:01,02,03\n"
                       "\"Dbl\"=hex:00,00,00,00,00,00,f0,3f\n"
                       "\"Multi\"=hex(7):00,00\n");
  Registry reg(Path);
  struct Case {
    const char* Key;
    const char* Name;
  };
  // A value named Int does exist, but under Main. The first and last cases check that it is not
  // found through a missing key or the root.
  const Case missing[] = {{"Software\\Nope", "Int"}, {Main, "Nope"}, {"", "Int"}};
  for (const Case& c : missing) {
    SCOPED_TRACE(std::string(c.Key) + " " + c.Name);
    EXPECT_EQ(reg.ReadInteger(c.Key, c.Name, 9), 9);
    EXPECT_TRUE(reg.ReadBool(c.Key, c.Name, true));
    EXPECT_EQ(reg.ReadString(c.Key, c.Name, "d"), "d");
    EXPECT_EQ(reg.ReadFloat(c.Key, c.Name, 2.5), 2.5);
    EXPECT_EQ(reg.ReadCurrency(c.Key, c.Name, 3), 3);
    EXPECT_EQ(reg.ReadDateTime(c.Key, c.Name, 4.5), 4.5);
    EXPECT_FALSE(reg.ValueExists(c.Key, c.Name));
  }
  // Kinds: integer and boolean are both DWORD; 8-byte binary is float,
  // currency and date-time; anything else is the wrong kind.
  EXPECT_EQ(reg.ReadString(Main, "Int", "d"), "d");
  // Any non-zero DWORD should read as true; the stored 5 does, against a default of false.
  EXPECT_TRUE(reg.ReadBool(Main, "Int", false));
  EXPECT_EQ(reg.ReadFloat(Main, "Int", 2.5), 2.5);
  EXPECT_EQ(reg.ReadInteger(Main, "Str", 9), 9);
  EXPECT_FALSE(reg.ReadBool(Main, "Str", false));
  EXPECT_EQ(reg.ReadFloat(Main, "Short", 2.5), 2.5);
  EXPECT_EQ(reg.ReadCurrency(Main, "Short", 3), 3);
  EXPECT_EQ(reg.ReadInteger(Main, "Dbl", 9), 9);
  // Eight-byte values carry no mark of which of the three kinds wrote them. Read as currency, the
  // bits of the double 1.0 come back as a plain integer, so callers must read with the kind they
  // wrote.
  EXPECT_EQ(reg.ReadCurrency(Main, "Dbl", 3), 0x3FF0000000000000LL);
  EXPECT_EQ(reg.ReadInteger(Main, "Multi", 9), 9);
  EXPECT_EQ(reg.ReadString(Main, "Multi", "d"), "d");
  EXPECT_TRUE(reg.ValueExists(Main, "Multi"));
}

TEST_F(RegistryTest, ReadsNeverCreateKeysOrTheFile) {
  Registry reg(Dir.File("sub/registry.reg"));
  EXPECT_EQ(reg.ReadInteger("Software\\New", "X", 1), 1);
  EXPECT_FALSE(reg.KeyExists("Software\\New"));
  // Neither the read nor KeyExists may create the missing parent folder.
  EXPECT_FALSE(std::filesystem::exists(Dir.File("sub")));
  // The first write creates the folder.
  ASSERT_TRUE(reg.WriteInteger("Software\\New", "X", 2));
  EXPECT_TRUE(reg.KeyExists("Software\\New"));
  // A second Registry has to load the file, so this shows the value reached the disk and not just
  // the writer's own tree.
  EXPECT_EQ(Registry(Dir.File("sub/registry.reg")).ReadInteger("Software\\New", "X", 1), 2);
}

TEST_F(RegistryTest, UnreadableFileGivesZerosAndRefusesWrites) {
  // Each case makes the store path unreadable in its own way, and Undo clears the path again so
  // that the next case can write a good file there.
  struct Setup {
    const char* Label;
    std::function<void(const std::string&)> Make;
    std::function<void(const std::string&)> Undo;
    bool NeedsNonRoot;
  };
  const Setup setups[] = {
      {"a folder in the file's place",
       [](const std::string& P) { std::filesystem::create_directory(P); },
       [](const std::string& P) { std::filesystem::remove(P); }, false},
      {"no read permission",
       [](const std::string& P) {
         WriteFileBytes(P, "Windows Registry Editor Version 5.00\n");
         chmod(P.c_str(), 0);
       },
       [](const std::string& P) { std::filesystem::remove(P); }, true},
  };
  for (const Setup& s : setups) {
    SCOPED_TRACE(s.Label);
    if (s.NeedsNonRoot && geteuid() == 0) {
      continue; // root reads the file regardless; the folder case covers it
    }
    {
      Registry good(Path);
      ASSERT_TRUE(good.WriteInteger(Main, "Int", 5));
    }
    Registry reg(Path);
    EXPECT_EQ(reg.ReadInteger(Main, "Int", 9), 5); // cached before the damage
    std::filesystem::remove(Path);
    s.Make(Path);
    // A file that is there but cannot be read gives the zero of the kind, not the caller's default
    // of 9 and not the cached 5. Callers can therefore not count on their default after a read
    // failure.
    EXPECT_EQ(reg.ReadInteger(Main, "Int", 9), 0);
    EXPECT_FALSE(reg.ReadBool(Main, "Int", true));
    EXPECT_EQ(reg.ReadString(Main, "Int", "d"), "");
    EXPECT_EQ(reg.ReadFloat(Main, "Int", 2.5), 0.0);
    EXPECT_EQ(reg.ReadCurrency(Main, "Int", 3), 0);
    // The failure value for a date-time is 1.0, not 0.0.
    EXPECT_EQ(reg.ReadDateTime(Main, "Int", 4.5), 1.0);
    EXPECT_FALSE(reg.ValueExists(Main, "Int"));
    EXPECT_FALSE(reg.KeyExists(Main));
    // Replacing a file we cannot read would lose what it holds.
    EXPECT_FALSE(reg.WriteInteger(Main, "Other", 1));
    s.Undo(Path);
    // With the obstacle gone the file is simply missing, which is no failure: the default comes
    // back, and the 5 cached earlier must not.
    EXPECT_EQ(reg.ReadInteger(Main, "Int", 9), 9);
  }
}

// ---- names ----

TEST_F(RegistryTest, NormalizesKeyPathsAndValueNames) {
  struct KeyCase {
    const char* In;
    const char* Out;
  };
  // At most one backslash is taken off each end, so a doubled one leaves a single one behind, and
  // a lone backslash becomes the root key, the empty path.
  const KeyCase keys[] = {{"\\Software\\Brimla\\", "Software\\Brimla"},
                          {"Software\\Brimla", "Software\\Brimla"},
                          {"\\\\Software\\\\", "\\Software\\"},
                          {"\\", ""},
                          {"", ""}};
  for (const KeyCase& c : keys) {
    EXPECT_EQ(Registry::NormalizeKey(c.In), c.Out) << c.In;
  }
  // Value names lose up to two leading backslashes and nothing at the end: three in front leave
  // one, and a trailing one belongs to the name.
  const KeyCase names[] = {{"\\\\Name", "Name"},
                           {"\\Name", "Name"},
                           {"\\\\\\Name", "\\Name"},
                           {"Na\\me\\", "Na\\me\\"},
                           {"", ""}};
  for (const KeyCase& c : names) {
    EXPECT_EQ(Registry::NormalizeName(c.In), c.Out) << c.In;
  }

  Registry reg(Path);
  ASSERT_TRUE(reg.WriteInteger("\\Software\\Brimla\\", "\\\\Volume", 7));
  EXPECT_EQ(reg.ReadInteger(Main, "Volume", 0), 7);
  EXPECT_EQ(reg.ReadInteger("Software\\Brimla\\", "\\Volume", 0), 7);
  ASSERT_TRUE(reg.WriteString(Main, "\\\\\\Odd\\Name\\", "v"));
  // The same raw name is used for writing and reading, and both sides reduce it to \Odd\Name\,
  // which is the form ValueNames lists next.
  EXPECT_EQ(Registry(Path).ReadString(Main, "\\\\\\Odd\\Name\\", ""), "v");
  EXPECT_EQ(Registry(Path).ValueNames(Main), (std::vector<std::string>{"\\Odd\\Name\\", "Volume"}));

  // Paths that cannot name a key, names the file cannot hold.
  const char* badKeys[] = {"\\\\Software", "Software\\\\Brimla", "Soft\nware", "Soft\x01"};
  for (const char* k : badKeys) {
    EXPECT_FALSE(reg.WriteInteger(k, "X", 1)) << k;
  }
  EXPECT_FALSE(reg.WriteInteger(Main, "Line\nBreak", 1));
  // The refused writes must leave no trace in the text, so the file still has to parse without a
  // skipped line.
  ParseFile(Path);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  Registry reg(Path);
  ASSERT_TRUE(reg.WriteInteger("Software\\Brimla\\Options", "MinSec", 1));
  ASSERT_TRUE(reg.WriteInteger("SOFTWARE\\brimla\\OPTIONS", "MINSEC", 2));
  ASSERT_TRUE(reg.WriteInteger("software\\BRIMLA\\options", "Other", 3));
  // The second write changed the value to 2 under the first spelling instead of adding another
  // entry, so every spelling finds the same value.
  EXPECT_EQ(reg.ReadInteger("sOfTwArE\\bRiMlA\\oPtIoNs", "minsec", 0), 2);
  EXPECT_TRUE(reg.ValueExists("SOFTWARE\\BRIMLA\\OPTIONS", "OTHER"));
  EXPECT_EQ(reg.SubKeyNames("software\\brimla"), std::vector<std::string>{"Options"});
  EXPECT_EQ(reg.ValueNames("SOFTWARE\\BRIMLA\\OPTIONS"),
            (std::vector<std::string>{"MinSec", "Other"}));
  std::string text = ReadFileBytes(Path);
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Brimla\\Options]\n\"MinSec\"=dword:00000002"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("MINSEC"), std::string::npos);
}

TEST_F(RegistryTest, EnumeratesAndDeletes) {
  // The names share the prefix A on purpose. In byte order "A B" falls between "A" and "A\Deep",
  // so code that takes a key's children to be its direct neighbours, or compares prefixes without
  // the backslash, would list or delete the wrong keys.
  Registry reg(Path);
  for (const char* k :
       {"Software\\A", "Software\\A\\Deep\\Er", "Software\\A B", "Software\\AB", "Software\\B"}) {
    ASSERT_TRUE(reg.WriteInteger(k, "V", 1)) << k;
  }
  EXPECT_EQ(reg.SubKeyNames("Software"), (std::vector<std::string>{"A", "A B", "AB", "B"}));
  EXPECT_EQ(reg.SubKeyNames(""), std::vector<std::string>{"Software"});
  // Only the direct child is listed. Deep was never written itself; it exists as the parent of Er.
  EXPECT_EQ(reg.SubKeyNames("Software\\A"), std::vector<std::string>{"Deep"});
  EXPECT_TRUE(reg.SubKeyNames("Software\\Missing").empty());

  // The lower-case name matches the stored V. The repeat below returns false because nothing is
  // left to delete.
  EXPECT_TRUE(reg.DeleteValue("Software\\B", "v"));
  EXPECT_FALSE(reg.DeleteValue("Software\\B", "V"));
  // Removing the last value leaves the empty key in place.
  EXPECT_TRUE(reg.KeyExists("Software\\B"));
  EXPECT_TRUE(reg.DeleteKey("software\\a")); // with its sub keys only
  EXPECT_FALSE(reg.DeleteKey("Software\\A"));
  // The empty path is the root, and deleting the whole store that way is refused.
  EXPECT_FALSE(reg.DeleteKey(""));
  Registry fresh(Path);
  EXPECT_FALSE(fresh.KeyExists("Software\\A\\Deep"));
  EXPECT_FALSE(fresh.KeyExists("Software\\A"));
  EXPECT_EQ(fresh.SubKeyNames("Software"), (std::vector<std::string>{"A B", "AB", "B"}));
  EXPECT_TRUE(fresh.ValueExists("Software\\AB", "V"));
}

// ---- damaged files ----

TEST_F(RegistryTest, UnparseableFileReadsEmptyAndIsKeptAside) {
  // The two binary texts contain NULs and need explicit lengths. The header line is 36 characters,
  // plus the line feed and three bytes makes 40; the UTF-16 one is a two-byte mark and three
  // two-byte characters, 8.
  const std::string bad[] = {
      "\"Volume\"=dword:00000005\n",                                       // no header
      "Windows Registry Edit",                                             // truncated
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Brimla]\n",               // other format
      std::string("Windows Registry Editor Version 5.00\n\0\x01\x02", 40), // binary
      std::string("\xff\xfeW\0i\0n\0", 8),                                 // UTF-16
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(::testing::PrintToString(text));
    // The copy from the round before is removed, so the one found below must come from this
    // round's text.
    std::filesystem::remove(Path + ".bad");
    WriteFileBytes(Path, text);
    Registry reg(Path);
    // The first text does hold Volume=5, but without the header nothing in the file counts, so the
    // default is returned.
    EXPECT_EQ(reg.ReadInteger(Main, "Volume", 9), 9);
    EXPECT_FALSE(reg.KeyExists("Software"));
    ASSERT_TRUE(reg.WriteInteger(Main, "New", 1));
    // It is the write, not the reads before it, that puts the old file aside, byte for byte,
    // before a new store takes its place.
    EXPECT_EQ(ReadFileBytes(Path + ".bad"), text);
    RegTree tree = ParseFile(Path);
    EXPECT_EQ(Registry(Path).ReadInteger(Main, "New", 0), 1);
  }
}

TEST_F(RegistryTest, BadLinesAreSkippedAndTheFileKeptAsideOnce) {
  // One bad line of each sort sits among good ones. Elsewhere follows a section of another root
  // and must not land in the section before it, and the last line promises a continuation that the
  // file does not have.
  const std::string text = "Windows Registry Editor Version 5.00\n\n"
                           "\"BeforeAnySection\"=dword:00000001\n"
                           "[HKEY_CURRENT_USER\\Software\\Brimla]\n"
                           "\"Volume\"=dword:00000050\n"
                           "garbage here\n"
                           "\"Broken\"=dword:xyz\n"
                           "\"Unterminated\"=\"abc\n"
                           "\"Bad escape\"=\"\\n\"\n"
                           "\"OddHex\"=hex:0,1\n"
                           "[HKEY_LOCAL_MACHINE\\Software]\n"
                           "\"Elsewhere\"=dword:00000001\n"
                           "[HKEY_CURRENT_USER\\Software\\Brimla\\Timer\n"
                           "[HKEY_CURRENT_USER\\Software\\Brimla\\Timer]\n"
                           "\"Hour\"=dword:0000000c\n"
                           "\"Trunc\"=hex:01,02,\\\n";
  WriteFileBytes(Path, text);
  Registry reg(Path);
  // The bad lines after Volume do not affect it: 0x50 is 80. Hour is found too, because the
  // properly closed Timer heading follows the broken one.
  EXPECT_EQ(reg.ReadInteger(Main, "Volume", 0), 80);
  EXPECT_EQ(reg.ReadInteger("Software\\Brimla\\Timer", "Hour", 0), 12);
  // Volume is the only well-formed value under this key. The rejected names must not show up with
  // empty or partial data.
  EXPECT_EQ(reg.ValueNames(Main), std::vector<std::string>{"Volume"});
  EXPECT_FALSE(std::filesystem::exists(Path + ".bad")); // reads change nothing

  ASSERT_TRUE(reg.WriteInteger(Main, "TrackCount", 3));
  EXPECT_EQ(ReadFileBytes(Path + ".bad"), text);
  RegTree tree = ParseFile(Path);
  Registry fresh(Path);
  EXPECT_EQ(fresh.ReadInteger(Main, "Volume", 0), 80);
  EXPECT_EQ(fresh.ReadInteger(Main, "TrackCount", 0), 3);
  EXPECT_EQ(fresh.ReadInteger("Software\\Brimla\\Timer", "Hour", 0), 12);

  // The next write finds a clean file and leaves the kept copy alone.
  std::filesystem::remove(Path + ".bad");
  ASSERT_TRUE(reg.WriteInteger(Main, "TrackCount", 4));
  EXPECT_FALSE(std::filesystem::exists(Path + ".bad"));
}

TEST_F(RegistryTest, EmptyHugeAndPathologicalFiles) {
  WriteFileBytes(Path, "");
  {
    Registry reg(Path);
    EXPECT_EQ(reg.ReadInteger(Main, "X", 9), 9);
    ASSERT_TRUE(reg.WriteInteger(Main, "X", 1));
    EXPECT_FALSE(std::filesystem::exists(Path + ".bad")); // nothing to keep
  }
  {
    // Larger than any settings file: not read, moved aside whole at the next write.
    std::string big = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n";
    // 17u << 20 is 17,825,792 padding characters on one otherwise valid line, so only the size can
    // be the reason for refusing the file.
    big += "\"Pad\"=\"" + std::string(17u << 20, 'p') + "\"\n";
    WriteFileBytes(Path, big);
    Registry reg(Path);
    EXPECT_EQ(reg.ReadString("Software", "Pad", "d"), "d");
    ASSERT_TRUE(reg.WriteInteger(Main, "X", 2));
    // The size alone is compared, which shows that the file was put aside uncut without reading it
    // back.
    EXPECT_EQ(std::filesystem::file_size(Path + ".bad"), big.size());
    EXPECT_EQ(Registry(Path).ReadInteger(Main, "X", 0), 2);
  }
  {
    // Every section line stores all its ancestors: many deep paths would take
    // far more memory than the file holds, so such a file is not a store.
    std::string deep = "Windows Registry Editor Version 5.00\n\n";
    std::string tail;
    for (int d = 0; d < 300; ++d) {
      tail += "\\a";
    }
    // Each line names a different first key, so its 301 levels are shared with no other line. That
    // makes 301,000 keys with paths of about 300 characters on average, some 90 MB, from a text of
    // roughly 600 KB.
    for (int i = 0; i < 1000; ++i) {
      deep += "[HKEY_CURRENT_USER\\k" + std::to_string(i) + tail + "]\n";
    }
    RegTree tree;
    EXPECT_FALSE(ParseRegistryText(deep, tree));
    // The same deep path over and over is fine.
    std::string repeated = "Windows Registry Editor Version 5.00\n\n";
    for (int i = 0; i < 500; ++i) {
      repeated += "[HKEY_CURRENT_USER\\k" + tail + "]\n\"V\"=dword:00000001\n";
    }
    ASSERT_TRUE(ParseRegistryText(repeated, tree));
    // One key for k and one for each of the 300 levels below it, however often the path is
    // repeated. The tree was also passed to the refused parse above, so the count shows that no
    // key of that text remained.
    EXPECT_EQ(tree.Keys.size(), 301u);
  }
}

// ---- caching ----

TEST_F(RegistryTest, ReReadsTheFileOnlyWhenItChanged) {
  Registry reader(Path);
  Registry writer(Path); // stands for another program
  ASSERT_TRUE(writer.WriteInteger(Main, "Volume", 10));
  EXPECT_EQ(reader.ReadInteger(Main, "Volume", 0), 10);
  // The count is taken after the first read, so the checks below measure only reloads that come
  // later.
  uint64_t loads = reader.ReloadCount();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(reader.ReadInteger(Main, "Volume", 0), 10);
  }
  EXPECT_EQ(reader.ReloadCount(), loads);

  // A change of the same size is seen at once (a new file each time).
  ASSERT_TRUE(writer.WriteInteger(Main, "Volume", 11));
  EXPECT_EQ(reader.ReadInteger(Main, "Volume", 0), 11);
  EXPECT_EQ(reader.ReloadCount(), loads + 1);

  // Our own writes update the tree without reading the file back.
  ASSERT_TRUE(reader.WriteInteger(Main, "Volume", 12));
  EXPECT_EQ(reader.ReadInteger(Main, "Volume", 0), 12);
  EXPECT_EQ(reader.ReloadCount(), loads + 1);

  // An edit in place, as an editor may do it, and a removal.
  std::string text = ReadFileBytes(Path);
  // 12 is stored as 0000000c. Putting 0000000d there keeps the length the same, so the size alone
  // would not give the edit away.
  text.replace(text.find("0000000c"), 8, "0000000d");
  WriteFileBytes(Path, text);
  EXPECT_EQ(reader.ReadInteger(Main, "Volume", 0), 13);
  std::filesystem::remove(Path);
  EXPECT_EQ(reader.ReadInteger(Main, "Volume", 0), 0);
  // A second default tells a missing value from a fixed zero: the result follows whatever the
  // caller passes.
  EXPECT_EQ(reader.ReadInteger(Main, "Volume", 5), 5);
}

// A batch is one locked read-modify-write: one file replacement for all of
// its values, none when nothing changed, and another program's values kept.
TEST_F(RegistryTest, ABatchWritesManyValuesWithOneReplacement) {
  Registry other(Path);
  ASSERT_TRUE(other.WriteString("Software\\Other", "Keep", "yes"));
  Registry r(Path);
  RegistryBatch b;
  b.WriteInteger(Main, "Left", -5);
  b.WriteBool(Main, "Maximized", true);
  b.WriteString(Main, "Folder", "/music");
  b.WriteFloat(Main, "Gain", 1.5);
  b.WriteCurrency(Main, "Price", 12345);
  b.WriteDateTime(Main, "When", 45000.25);
  b.WriteInteger(std::string(Main) + "\\Sub", "Width", 640);
  b.WriteInteger(Main, "Left", -7); // the later one wins
  ASSERT_TRUE(r.Write(b));
  // The count belongs to the instance, so the write made through other is not in it. Eight
  // entries, one of them a repeat, cost a single replacement.
  EXPECT_EQ(r.ReplaceCount(), 1u);

  Registry check(Path);
  EXPECT_EQ(check.ReadInteger(Main, "Left", 0), -7);
  EXPECT_TRUE(check.ReadBool(Main, "Maximized", false));
  EXPECT_EQ(check.ReadString(Main, "Folder", ""), "/music");
  EXPECT_EQ(check.ReadFloat(Main, "Gain", 0), 1.5);
  EXPECT_EQ(check.ReadCurrency(Main, "Price", 0), 12345);
  EXPECT_EQ(check.ReadDateTime(Main, "When", 0), 45000.25);
  EXPECT_EQ(check.ReadInteger(std::string(Main) + "\\Sub", "Width", 0), 640);
  EXPECT_EQ(check.ReadString("Software\\Other", "Keep", ""), "yes");

  // The same values again: nothing to replace.
  ASSERT_TRUE(r.Write(b));
  // The batch still holds both values for Left, -5 and then -7. Only the end result matters for
  // deciding whether anything changed.
  EXPECT_EQ(r.ReplaceCount(), 1u);
  // A name the store cannot hold is left out and reported; the rest is written.
  RegistryBatch bad;
  bad.WriteInteger(Main, "Top", 9);
  // The length 8 counts the NUL; without it the name would be just "Bad", which the store accepts.
  bad.WriteInteger(Main, std::string("Bad\0Name", 8), 1);
  EXPECT_FALSE(r.Write(bad));
  // The false result does not mean that nothing was written: Top caused one more replacement. A
  // caller that needs all or nothing cannot rely on Write for it.
  EXPECT_EQ(r.ReplaceCount(), 2u);
  EXPECT_EQ(check.ReadInteger(Main, "Top", 0), 9);
  // An empty batch succeeds and leaves the file alone.
  EXPECT_TRUE(r.Write(RegistryBatch{}));
  EXPECT_EQ(r.ReplaceCount(), 2u);
}

// ---- the process-wide store and regional settings ----

TEST_F(RegistryTest, CurrentUserFollowsTheEnvironment) {
  {
    // The loop below sets and unsets these variables directly. The three guards are here to put
    // the outer values back when the block ends.
    ScopedEnv reg("BRIMLA_REGISTRY", "");
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
    ScopedEnv home("HOME", "/home/u");
    struct Case {
      const char* Registry;
      const char* Xdg;
      const char* Expected;
    };
    // The store's own variable wins, then an absolute XDG folder, then .config under HOME. A
    // relative XDG path is passed over as if it were not set.
    const Case cases[] = {{"/r/store.reg", "/xdg", "/r/store.reg"},
                          {nullptr, "/xdg", "/xdg/brimla/registry.reg"},
                          {nullptr, "relative", "/home/u/.config/brimla/registry.reg"},
                          {nullptr, nullptr, "/home/u/.config/brimla/registry.reg"}};
    for (const Case& c : cases) {
      c.Registry ? setenv("BRIMLA_REGISTRY", c.Registry, 1) : unsetenv("BRIMLA_REGISTRY");
      c.Xdg ? setenv("XDG_CONFIG_HOME", c.Xdg, 1) : unsetenv("XDG_CONFIG_HOME");
      // The process-wide store keeps the path it was made with, so it has to be dropped before a
      // changed environment can take effect.
      Registry::Reset();
      EXPECT_EQ(Registry::CurrentUser().Path(), c.Expected);
    }
  }
  // This stands outside the block so that the variables are already restored; the next user of the
  // store then gets the real path, not /home/u.
  Registry::Reset();
}

TEST_F(RegistryTest, RegionalSeparators) {
  ScopedEnv env("BRIMLA_REGISTRY", Path);
  // Without the reset, a store opened by an earlier test would be used instead of the file in this
  // folder.
  Registry::Reset();
  EXPECT_EQ(DecimalSeparator(), '.');
  EXPECT_EQ(ListSeparator(), ',');
  const char* intl = "Control Panel\\International";
  ASSERT_TRUE(Registry::CurrentUser().WriteString(intl, "sDecimal", ","));
  ASSERT_TRUE(Registry::CurrentUser().WriteString(intl, "sList", ";"));
  EXPECT_EQ(DecimalSeparator(), ',');
  EXPECT_EQ(ListSeparator(), ';');
  // Both unusable settings fall back to the defaults: an empty text, and a character that takes
  // two bytes in UTF-8 and so does not fit the single char returned.
  ASSERT_TRUE(Registry::CurrentUser().WriteString(intl, "sDecimal", ""));
  ASSERT_TRUE(Registry::CurrentUser().WriteString(intl, "sList", "\xd9\xab"));
  EXPECT_EQ(DecimalSeparator(), '.');
  EXPECT_EQ(ListSeparator(), ',');
  // The shared store must not go on pointing into a folder that is deleted with this fixture.
  Registry::Reset();
}

// ---- several writers ----

// Runs Body in a child process; its exit status is Body's result.
pid_t Spawn(const std::function<int()>& Body) {
  pid_t pid = fork();
  if (pid == 0) {
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise run or be printed twice. It also keeps the child from going on with the remaining
    // tests.
    _exit(Body());
  }
  return pid;
}

int ExitStatus(pid_t Pid) {
  int status = 0;
  waitpid(Pid, &status, 0);
  // Death by a signal is reported as 128 plus its number, as shells do, so SIGKILL (9) gives 137
  // and cannot be mixed up with the small codes returned by the bodies here.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(RegistryWritersTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int count = 1000;
  // The tag keeps the names of the two processes apart (A0 to A999, B0 to B999). No write overlaps
  // another by name, so a missing value means one process replaced the file from an outdated copy.
  auto writer = [this](char Tag) {
    return [this, Tag]() {
      Registry reg(Path);
      int failed = 0;
      for (int i = 0; i < count; ++i) {
        failed += reg.WriteInteger(Main, std::string(1, Tag) + std::to_string(i), i) ? 0 : 1;
      }
      // Only the low eight bits of an exit status survive, so a raw count of 256 failures would
      // look like success.
      return failed > 0 ? 1 : 0;
    };
  };
  // Both children are started before either is waited for; otherwise they would run one after the
  // other and never compete for the lock.
  pid_t a = Spawn(writer('A'));
  pid_t b = Spawn(writer('B'));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(ExitStatus(a), 0);
  EXPECT_EQ(ExitStatus(b), 0);
  ParseFile(Path);
  Registry reg(Path);
  int lost = 0;
  for (char tag : {'A', 'B'}) {
    for (int i = 0; i < count; ++i) {
      lost += reg.ReadInteger(Main, std::string(1, tag) + std::to_string(i), -1) == i ? 0 : 1;
    }
  }
  EXPECT_EQ(lost, 0);
}

TEST_F(RegistryWritersTest, KilledWriterNeverTearsTheFile) {
  // The fixed seed repeats the same series of delays, though where in a write the kill lands still
  // depends on the scheduler.
  std::mt19937 rng(12345);
  int next = 0; // every value below this one must be in the file
  for (int round = 0; round < 12; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int start = next;
    pid_t child = Spawn([&]() {
      close(fds[0]);
      Registry reg(Path);
      // There is no normal end to this loop. Exit codes 1 and 2 tell a failed store write from a
      // failed pipe write, and anything but the kill fails the status check in the parent.
      for (int i = start;; ++i) {
        if (!reg.WriteInteger(Main, "C" + std::to_string(i), i)) {
          return 1;
        }
        // The number is sent only after WriteInteger has returned, so whatever arrives on the pipe
        // is known to have been stored already.
        if (write(fds[1], &i, sizeof i) != sizeof i) {
          return 2;
        }
      }
    });
    ASSERT_GT(child, 0);
    // The parent must give up its copy of the write end. Otherwise the draining loop below would
    // wait forever, as the pipe would not reach its end when the child dies.
    close(fds[1]);
    // Let it write once for sure, then kill it somewhere in a later write.
    int confirmed = start - 1;
    // This blocks until the first write is confirmed. If the child ends before that, the read
    // comes up short and confirmed stays at the last value of the round before.
    if (read(fds[0], &confirmed, sizeof confirmed) != sizeof confirmed) {
      confirmed = start - 1;
    }
    usleep(std::uniform_int_distribution<int>(0, 20000)(rng));
    kill(child, SIGKILL);
    EXPECT_EQ(ExitStatus(child), 128 + SIGKILL);
    // Numbers sent before the kill stay in the pipe after the child is gone. Reading on to the end
    // finds the last one confirmed.
    for (int v; read(fds[0], &v, sizeof v) == sizeof v;) {
      confirmed = v;
    }
    close(fds[0]);

    RegTree tree = ParseFile(Path);
    Registry reg(Path);
    int present = 0;
    // Counting stops at the first gap; the default of -1 cannot equal an index, so a missing value
    // ends the loop.
    while (reg.ReadInteger(Main, "C" + std::to_string(present), -1) == present) {
      ++present;
    }
    // Everything confirmed is there, with no gap below the last value written.
    EXPECT_GT(present, confirmed) << "round " << round;
    // Equal totals mean that nothing lies beyond the first gap either.
    EXPECT_EQ(reg.ValueNames(Main).size(), static_cast<size_t>(present)) << "round " << round;
    // The next child carries on after the last value found, which may be higher than the last one
    // confirmed, so the sequence stays without gaps over all rounds.
    next = present;
  }
  EXPECT_GE(next, 12); // each round wrote at least once

  // A writer's leftover temp file is cleared by the next write.
  Registry reg(Path);
  ASSERT_TRUE(reg.WriteInteger(Main, "Done", 1));
  for (const auto& e : std::filesystem::directory_iterator(Dir->Path())) {
    std::string name = e.path().filename().string();
    // Besides the store only its lock file may remain. A .bad copy would fail here as well, as it
    // would mean that some write had found the file damaged.
    EXPECT_TRUE(name == "registry.reg" || name == "registry.reg.lock") << name;
  }
}

// Readers on other threads while one thread writes; run under TSan too.
TEST(RegistryThreaded, ReadersSeeWholeValuesWhileAThreadWrites) {
  std::unique_ptr<TempDir> dir = FastTempDir();
  // Here all threads share one instance, so its cached tree is under test as well as the file.
  Registry reg(dir->File("registry.reg"));
  constexpr int writes = 200;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&]() {
      // This equals the read default, so reads made before the first write do not count as the
      // counter going back.
      int last = -1;
      while (!done.load()) {
        int v = reg.ReadInteger(Main, "Counter", -1);
        std::string s = reg.ReadString(Main, "Text", "");
        // The counter only grows; the text is always one written whole.
        if (v < last || (!s.empty() && s != std::string(s.size(), s[0]))) {
          ++wrong;
        }
        last = v;
      }
    });
  }
  // Failures are counted instead of asserted: a fatal assertion would return with the readers
  // still running, and destroying a joinable std::thread ends the program.
  int failed = 0;
  for (int i = 0; i < writes; ++i) {
    failed += reg.WriteInteger(Main, "Counter", i) ? 0 : 1;
    // Length and letter change with different periods: i = 27 gives 28 times "b", and i = 50 gives
    // a single "y". Old and new text thus differ in both on nearly every step.
    std::string text(1 + i % 50, static_cast<char>('a' + i % 26));
    failed += reg.WriteString(Main, "Text", text) ? 0 : 1;
  }
  // The flag has to be set before the joins, since it is the only thing that ends the readers'
  // loops.
  done = true;
  for (auto& r : readers) {
    r.join();
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Registry(dir->File("registry.reg")).ReadInteger(Main, "Counter", -1), writes - 1);
}

} // namespace
