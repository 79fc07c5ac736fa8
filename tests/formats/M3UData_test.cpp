// The track entry: name views, creation order, copies, settings and its tag.
#include "formats/M3UData.h"

#include "formats/FileInfo.h"
#include "formats/StringFunc.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace brimla::formats;
using brimla::test::ReadFileBytes;
using brimla::test::TempDir;
using brimla::test::WriteFileBytes;

namespace {

// Gives each field a non-default value, so a copy that misses one shows up. "ignored.wav" never
// survives: the later file name argument overwrites it, and Name() comes out as "track01.wav".
std::unique_ptr<TM3UData> Full() {
  auto E = std::make_unique<TM3UData>("Artist", "Album", "/out", "ignored.wav", true, "1999",
                                      "48000 Hz - Mono - 64 kbps", "Lame MP3 Encoder", "Jazz",
                                      "/rec/track01.wav", true);
  E->SetComment("comment");
  EncoderSettings S{};
  S.dwBitrate = 192;
  E->SetSettings(S);
  return E;
}

// Comment, settings and the audio object are left out on purpose: a clone does not take them over,
// so the caller checks those separately.
void ExpectSameFields(const TM3UData& A, const TM3UData& B) {
  EXPECT_EQ(A.Artist(), B.Artist());
  EXPECT_EQ(A.Album(), B.Album());
  EXPECT_EQ(A.Path(), B.Path());
  EXPECT_EQ(A.Name(), B.Name());
  EXPECT_EQ(A.Played(), B.Played());
  EXPECT_EQ(A.Year(), B.Year());
  EXPECT_EQ(A.Format(), B.Format());
  EXPECT_EQ(A.Encoder(), B.Encoder());
  EXPECT_EQ(A.Genre(), B.Genre());
  EXPECT_EQ(A.FName(), B.FName());
  EXPECT_EQ(A.RelativePath(), B.RelativePath());
}

// Sets the whole struct to one byte value. A field a call leaves alone then still shows the
// pattern, such as 0x5A5A5A5A, while a written one does not.
EncoderSettings Filled(unsigned char Byte) {
  EncoderSettings S;
  std::memset(static_cast<void*>(&S), Byte, sizeof S);
  return S;
}

} // namespace

TEST(M3UData, StartsEmpty) {
  TM3UData E;
  // Joining the texts lets one comparison cover ten fields: a single non-empty one makes the sum
  // differ from "".
  EXPECT_EQ(E.Artist() + E.Album() + E.Path() + E.Name() + E.Year() + E.Format() + E.Encoder() +
                E.Genre() + E.FName() + E.Comment(),
            "");
  EXPECT_FALSE(E.Played());
  EXPECT_FALSE(E.RelativePath());
  // Starts from 0xAB rather than zero, so the zeros found below must have been written by
  // GetSettings.
  EncoderSettings Out = Filled(0xAB);
  E.GetSettings(Out);
  const auto* B = reinterpret_cast<const unsigned char*>(&Out);
  EXPECT_EQ(Out.dwConfig, 0xABABABABu) << "the first word is never copied";
  // Starts at 4 because the first four bytes are dwConfig, checked just above. ASSERT ends the
  // test at the first wrong byte instead of reporting hundreds.
  for (std::size_t I = 4; I < sizeof Out; ++I)
    ASSERT_EQ(B[I], 0) << I;
  EXPECT_EQ(E.Audio().Header(), "BAD");
}

// There is one stored value behind both names. SetFName keeps the full path and Name() cuts it
// after the last slash, while SetName stores just the last part and so drops a folder set earlier.
TEST(M3UData, NameIsAViewOfFName) {
  TM3UData E;
  E.SetFName("/music/rec/track01.wav");
  EXPECT_EQ(E.Name(), "track01.wav");
  EXPECT_EQ(E.FName(), "/music/rec/track01.wav");
  E.SetName("/other/folder/song.wav");
  EXPECT_EQ(E.FName(), "song.wav");
  EXPECT_EQ(E.Name(), "song.wav");
  E.SetFName("plain.wav");
  EXPECT_EQ(E.Name(), "plain.wav");
  // Nothing follows the last slash, so the name is empty although the file name is not.
  E.SetFName("/dir/");
  EXPECT_EQ(E.Name(), "");
  E.SetName("n.wav");
  E.SetFName("/x/f.wav");
  EXPECT_EQ(E.FName(), "/x/f.wav") << "FName written last wins";

  // Created values go through the writers in order: FName wins, even empty.
  TM3UData A("", "", "", "/d/name.wav", false, "", "", "", "", "/e/fname.wav", false);
  EXPECT_EQ(A.FName(), "/e/fname.wav");
  // The name argument first stores "name.wav", then the empty file name argument replaces it. A
  // caller that has just a name must therefore set it after construction.
  TM3UData B("", "", "", "/d/name.wav", false, "", "", "", "", "", false);
  EXPECT_EQ(B.FName(), "");
}

TEST(M3UData, CloneAndAssign) {
  auto Src = Full();
  auto C = Src->Clone();
  ExpectSameFields(*Src, *C);
  EXPECT_EQ(C->Comment(), "");
  // A non-zero pattern goes in, so reading 0 back proves that the clone's own empty settings were
  // copied out.
  EncoderSettings S = Filled(0x11);
  C->GetSettings(S);
  EXPECT_EQ(S.dwBitrate, 0u) << "a clone's settings start empty";
  // The two entries must not share one audio object, or reading a file through one would change
  // the other.
  EXPECT_NE(&C->Audio(), &Src->Audio());

  // Keep the file name: everything else but Played, Comment and Settings.
  TM3UData K("a", "b", "c", "", false, "1", "f", "e", "g", "/keep/me.wav", false);
  K.SetComment("mine");
  EncoderSettings Mine{};
  Mine.dwBitrate = 64;
  K.SetSettings(Mine);
  // The source has Played set and K has not, so the false checked below shows that the flag stays
  // with the target.
  K.Assign(*Src);
  EXPECT_EQ(K.FName(), "/keep/me.wav");
  EXPECT_EQ(K.Artist(), "Artist");
  EXPECT_EQ(K.Album(), "Album");
  EXPECT_EQ(K.Path(), "/out");
  EXPECT_EQ(K.Year(), "1999");
  EXPECT_EQ(K.Format(), Src->Format());
  EXPECT_EQ(K.Encoder(), "Lame MP3 Encoder");
  EXPECT_EQ(K.Genre(), "Jazz");
  EXPECT_TRUE(K.RelativePath());
  EXPECT_FALSE(K.Played());
  EXPECT_EQ(K.Comment(), "mine");
  K.GetSettings(S);
  EXPECT_EQ(S.dwBitrate, 64u);

  // With false as second argument the file name is taken over too; Played still is not.
  K.AssignFrom(*Src, false);
  EXPECT_EQ(K.FName(), "/rec/track01.wav");
  EXPECT_FALSE(K.Played());
}

// ParseFormat looks for known texts inside the string and falls back to 44100 Hz, 128 kbit/s and
// mode 0 for each part it does not find. Mode 3 stands for "Mono", any other text gives 0.
TEST(M3UData, ParseFormat) {
  struct Case {
    const char* Text;
    std::uint32_t Rate, Kbps;
    std::int32_t Mode;
  };
  const Case Cases[] = {
      {"44100 Hz - Stereo - 128 kbps", 44100, 128, 0},
      {"48000 Hz - Mono - 64 kbps", 48000, 64, 3},
      {"22050 Hz - Stereo - 32 kbps", 22050, 32, 0},
      {"16000 Hz - Mono - 320 kbps", 16000, 320, 3},
      {"32000 Hz - Stereo - 96 kbps", 32000, 96, 0},
      {"24000 Hz - Stereo - 56 kbps", 24000, 56, 0},
      {"22500 Hz - Stereo - 40 kbps", 44100, 40, 0}, // 22500 is no rate it knows
      {"36000 Hz - mono - 100 kbps", 44100, 128, 0}, // case-sensitive, unknown rate
      {"", 44100, 128, 0},
      // Earlier entries of each list win over later ones.
      {"16000 Hz 48000 Hz 32 kbps 320 kbps", 48000, 320, 0},
  };
  TM3UData E;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    // Refilled for each case, so a value left from the previous case cannot pass for a parsed one.
    EncoderSettings S = Filled(0x5A);
    E.ParseFormat(S, C.Text);
    EXPECT_EQ(S.dwSampleRate, C.Rate);
    EXPECT_EQ(S.dwBitrate, C.Kbps);
    EXPECT_EQ(S.nMode, C.Mode);
    EXPECT_EQ(S.dwReSampleRate, 0x5A5A5A5Au) << "no other field changes";
    EXPECT_EQ(S.dwMaxBitrate, 0x5A5A5A5Au);
  }
  // Only the first 260 characters are looked at.
  EncoderSettings S{};
  // The 256 spaces and "Mono" make exactly 260 characters. The mode is still seen, but "48000 Hz"
  // lies behind the limit and the rate falls back to 44100.
  E.ParseFormat(S, std::string(256, ' ') + "Mono 48000 Hz");
  EXPECT_EQ(S.nMode, 3);
  EXPECT_EQ(S.dwSampleRate, 44100u);
}

// Both directions skip dwConfig: SetSettings does not take it from the caller, and GetSettings
// leaves the caller's own value in place.
TEST(M3UData, SettingsCopiesKeepTheFirstWord) {
  TM3UData E;
  EncoderSettings In = Filled(0x77);
  In.dwConfig = kBeConfigLame;
  E.SetSettings(In);
  EncoderSettings Out = Filled(0x00);
  Out.dwConfig = 12345;
  E.GetSettings(Out);
  EXPECT_EQ(Out.dwConfig, 12345u);
  // Compares from byte 4 on, the part that is copied; the first words differ by design, 12345
  // against kBeConfigLame.
  EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(&Out) + 4, reinterpret_cast<char*>(&In) + 4,
                        sizeof In - 4),
            0);
  // Setting never touched the entry's own first word (still 0).
  E.SetSettings(Filled(0x01));
  EncoderSettings Again = Filled(0xFF);
  E.GetSettings(Again);
  EXPECT_EQ(Again.dwConfig, 0xFFFFFFFFu);
  // An index this far into the reserved bytes shows that the copy covers them as well as the named
  // fields.
  EXPECT_EQ(Again.btReserved[247], 0x01);
}

TEST(M3UData, WriteTagPutsTheEntryIntoTheFile) {
  TempDir Dir;
  const std::string File = Dir.File("out.mp3");
  std::string Stream;
  // Three frames of 417 bytes, 1251 in all, because the reader accepts a frame just when another
  // header follows it.
  for (int I = 0; I < 3; ++I) {
    std::string F(417, '\0');
    // The length 4 is needed: the header ends in a zero byte, and a plain C string would stop
    // after three.
    F.replace(0, 4, std::string("\xFF\xFB\x90\x00", 4));
    Stream += F;
  }
  struct Case {
    const char* Year;
    const char* Genre;
    const char* WantYear;
    int WantGenre;
  };
  // An empty year and "0" both become "2003". An empty genre gives 255, but a name that is not in
  // the table gives 17.
  const Case Cases[] = {{"", "", "2003", 255},
                        {"0", "Jazz", "2003", 8},
                        {"1999", "Nothing Known", "1999", 17},
                        {"2024", "", "2024", 255}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Year);
    // Written anew for each case, so the size check below sees one tag on a bare stream: 1251 +
    // 128 = 1379 bytes.
    WriteFileBytes(File, Stream);
    TM3UData E("The Artist", "The Album", "", "", false, C.Year, "", "", C.Genre,
               "/rec/Track 001.wav", false);
    E.WriteTag(File);
    // A second object reads the file back, so the checks see what is on disk and not values kept
    // in memory.
    TMPEGAudio Check;
    ASSERT_EQ(Check.SetFileName(File), 0);
    EXPECT_EQ(Check.Header(), "TAG");
    EXPECT_EQ(Check.Artist(), "The Artist");
    EXPECT_EQ(Check.Album(), "The Album");
    EXPECT_EQ(Check.Title(), "Track 001.wav");
    EXPECT_EQ(Check.Year(), C.WantYear);
    EXPECT_EQ(Check.Genre(), C.WantGenre);
    EXPECT_EQ(ReadFileBytes(File).size(), Stream.size() + 128);
  }
  // A missing file is left alone, and nothing is raised.
  TM3UData E;
  E.WriteTag(Dir.File("missing.mp3"));
  EXPECT_TRUE(ReadFileBytes(Dir.File("missing.mp3")).empty());
}

// The comparison ignores case and runs over the length of the shorter text, in either direction.
// An empty text on either side is no match, although its length of zero would otherwise agree with
// everything.
TEST(StringFunc, StartsWithText) {
  struct Case {
    const char* Key;
    const char* Line;
    bool Match;
  };
  const Case Cases[] = {
      {"#EXTINF:Artist=", "#EXTINF:Artist=Abba", true},
      {"#EXTINF:Artist=", "#extinf:artist=abba", true},
      {"#EXTINF:Artist=", "#EXT", true}, // the shorter text decides
      {"#EXTINF:Artist=", "#EXTX", false},
      {"#EXTINF:Artist=", "", false},
      {"", "#EXT", false},
      {"#EXTINF:Foramt=", "#EXTINF:Format=x", false},
      {"\xC3\xA5\xC3\xA4\xC3\xB6", "\xC3\x85\xC3\x84\xC3\x96!", true}, // åäö / ÅÄÖ
      {"\xC3\xA9", "\xC3\x89", false},                                 // é has no capital here
  };
  for (const Case& C : Cases)
    EXPECT_EQ(TStringFunc::StartsWithText(C.Key, C.Line), C.Match) << C.Key << " / " << C.Line;
  // "{" follows "z" directly in ASCII, so it catches a letter range that is one too wide.
  EXPECT_EQ(TStringFunc::UpperCase("abz\xC3\xA5x{"), "ABZ\xC3\x85X{");
  // Only a C3 followed by a fitting second byte changes: C3 A4 becomes C3 84, while the first C3
  // and the last A5 stand alone and stay.
  EXPECT_EQ(TStringFunc::UpperCase("\xC3\xC3\xA4\xA5"), "\xC3\xC3\x84\xA5");
}

TEST(FileInfo, NameAndFolder) {
  TempDir Dir;
  EXPECT_EQ(TFileInfo::ExtractName("/a/b/c.wav"), "c.wav");
  EXPECT_EQ(TFileInfo::ExtractName("c.wav"), "c.wav");
  // A backslash is no separator here, so the whole text counts as the name.
  EXPECT_EQ(TFileInfo::ExtractName("C:\\rec\\c.wav"), "C:\\rec\\c.wav");
  // ExtractFolder looks at the disk: an existing folder comes back whole, anything else loses its
  // last part. That is why "/no/such/folder" gives "/no/such".
  EXPECT_EQ(TFileInfo::ExtractFolder(Dir.Path()), Dir.Path()) << "an existing folder";
  EXPECT_EQ(TFileInfo::ExtractFolder(Dir.File("x.wav")), Dir.Path());
  EXPECT_EQ(TFileInfo::ExtractFolder("/no/such/folder"), "/no/such");
  EXPECT_EQ(TFileInfo::ExtractFolder("plain.wav"), "");
}
