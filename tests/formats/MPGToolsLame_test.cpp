// Real streams made by lame: what we read agrees with what lame was asked for
// and with what mpg123 and soxi report; ID3v1 tags agree with id3v2.
#include "formats/MPGTools.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

using namespace brimla::formats;
using brimla::test::HaveProgram;
using brimla::test::ReadFileBytes;
using brimla::test::RunShell;
using brimla::test::TempDir;
using brimla::test::WriteFileBytes;

namespace {

// The tests skip, rather than fail, on a machine without these programs.
bool HaveTools() {
  return HaveProgram("sox") && HaveProgram("lame") && HaveProgram("mpg123") && HaveProgram("soxi");
}

// Encodes 1.5 s of a tone; the wave is made at the target rate and channels.
std::string MakeMp3(const TempDir& Dir, const std::string& Name, int Rate, int Channels,
                    const std::string& LameArgs) {
  // Both files are named after the case, so cases sharing a folder do not overwrite each other.
  const std::string Wav = Dir.File(Name + ".wav");
  const std::string Mp3 = Dir.File(Name + ".mp3");
  // lame runs only if sox succeeded. --resample takes kHz, so 22050 is passed as 22.05; without it
  // lame may choose another output rate for a low bit rate, and the rate check would fail.
  const std::string Cmd = "sox -n -r " + std::to_string(Rate) + " -c " + std::to_string(Channels) +
                          " -b 16 '" + Wav + "' synth 1.5 sine 440 && lame --quiet " + LameArgs +
                          " --resample " + std::to_string(Rate / 1000.0) + " '" + Wav + "' '" +
                          Mp3 + "' 2>&1";
  std::string Out;
  // A failure is noted with the program's output but does not stop here; the caller's ASSERT on
  // SetFileName ends the test if there is no file.
  EXPECT_EQ(RunShell(Cmd, &Out), 0) << Out;
  return Mp3;
}

struct TMpg123Info {
  std::string Version, Layer, Kind, Kbps, Mode;
  std::uint32_t Rate = 0;
};

// Picks the fields out of a line such as "MPEG 1.0 L III cbr128 44100 j-s". If none matches, the
// texts stay empty and the rate 0, so the comparisons fail instead of passing by chance.
TMpg123Info Mpg123(const std::string& File) {
  std::string Out;
  RunShell("mpg123 -t '" + File + "' 2>&1", &Out);
  std::smatch M;
  // The digits after the kind are optional, because a variable rate may be shown without a number.
  static const std::regex Line(R"(MPEG (\S+) L (I+) (cbr|vbr|abr)(\d*) (\d+) (\S+))");
  TMpg123Info I;
  if (std::regex_search(Out, M, Line)) {
    I.Version = M[1];
    I.Layer = M[2];
    I.Kind = M[3];
    I.Kbps = M[4];
    I.Rate = static_cast<std::uint32_t>(std::stoul(M[5]));
    I.Mode = M[6];
  }
  return I;
}

double SoxiSeconds(const std::string& File) {
  std::string Out;
  RunShell("soxi -D '" + File + "' 2>/dev/null", &Out);
  // -1 marks missing output; it fails the lower bound of 1.4 s in the caller.
  return Out.empty() ? -1 : std::stod(Out);
}

} // namespace

TEST(MPGToolsLame, StreamInfoAgreesWithLameAndMpg123) {
  if (!HaveTools())
    GTEST_SKIP() << "sox, lame or mpg123 missing";
  struct Case {
    const char* Name;
    int Rate, Channels;
    const char* Args;
    // Version 3 means MPEG 2.5. The modes are 0 stereo, 1 joint stereo, 2 dual channel and 3 mono.
    int Version, Kbps, Mode; // Kbps -1: variable
    std::size_t Junk;
  };
  const Case Cases[] = {
      {"m1_44k_s320", 44100, 2, "-b 320 -m s", 1, 320, 0, 0},
      {"m1_48k_m32", 48000, 1, "-b 32 -m m", 1, 32, 3, 0},
      {"m1_32k_j128", 32000, 2, "-b 128 -m j", 1, 128, 1, 0},
      {"m1_44k_d192", 44100, 2, "-b 192 -m d", 1, 192, 2, 0},
      {"m2_22k_s64", 22050, 2, "-b 64 -m s", 2, 64, 0, 0},
      {"m25_8k_m16", 8000, 1, "-b 16 -m m", 3, 16, 3, 0},
      {"m1_44k_vbr", 44100, 2, "-V 4 -m j", 1, -1, 1, 0},
      {"m1_44k_s128_junk", 44100, 2, "-b 128 -m s", 1, 128, 0, 4321},
      {"m2_22k_vbr_mono_junk", 22050, 1, "-V 5 -m m", 2, -1, 3, 777},
      {"m25_11k_s24_junk", 11025, 2, "-b 24 -m s", 3, 24, 0, 100},
  };
  TempDir Dir;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string File = MakeMp3(Dir, C.Name, C.Rate, C.Channels, C.Args);
    // The junk is made of the letters A to Z, so it holds no FF byte and no false sync. The first
    // frame must then lie exactly at the junk's length, 4321 for example.
    if (C.Junk > 0) {
      std::string Junk;
      for (std::size_t I = 0; I < C.Junk; ++I)
        Junk.push_back(static_cast<char>('A' + I % 26));
      // The file is read completely before the call opens it for writing, so it can be its own
      // source.
      WriteFileBytes(File, Junk + ReadFileBytes(File));
    }
    const TMpg123Info M = Mpg123(File);
    const double Seconds = SoxiSeconds(File);

    TMPEGAudio A;
    ASSERT_EQ(A.SetFileName(File), 0);
    EXPECT_EQ(A.FirstFrame(), static_cast<std::int64_t>(C.Junk));
    EXPECT_EQ(A.Version(), C.Version);
    EXPECT_EQ(A.Layer(), 3);
    EXPECT_EQ(A.SampleRate(), static_cast<std::uint32_t>(C.Rate));
    EXPECT_EQ(A.BitRate(), C.Kbps);
    EXPECT_EQ(A.Mode(), C.Mode);

    // Indexed by version, which starts at 1 for a valid stream; the empty first text stands for 0,
    // no stream.
    const char* Versions[] = {"", "1.0", "2.0", "2.5"};
    EXPECT_EQ(M.Version, Versions[A.Version()]);
    EXPECT_EQ(M.Layer, "III");
    EXPECT_EQ(M.Rate, A.SampleRate());
    if (A.BitRate() == -1) {
      EXPECT_EQ(M.Kind, "vbr");
    } else {
      EXPECT_EQ(M.Kind, "cbr");
      EXPECT_EQ(M.Kbps, std::to_string(A.BitRate()));
    }
    // mpg123's own words, in the order of the mode numbers.
    const char* Modes[] = {"stereo", "j-s", "dual", "mono"};
    EXPECT_EQ(M.Mode, Modes[A.Mode()]);
    // A constant rate gives whole seconds of the file's length, a Xing
    // header the frame count's time rounded to the nearest second.
    ASSERT_GT(Seconds, 1.4);
    EXPECT_LT(std::fabs(A.Duration() - Seconds), 1.0);
    // The constant-rate length comes from the whole file, junk included, and is cut to whole
    // seconds. 1.5 s at 128 kbit/s are about 24000 bytes; with 4321 of junk, 28321 * 8 / 128000 is
    // 1.77, still 1.
    EXPECT_EQ(A.Duration(), A.BitRate() == -1 ? std::lround(Seconds) : 1);
  }
}

TEST(MPGToolsLame, TagsAgreeWithId3v2) {
  if (!HaveTools() || !HaveProgram("id3v2"))
    GTEST_SKIP() << "sox, lame, mpg123 or id3v2 missing";
  TempDir Dir;
  const std::string File = MakeMp3(Dir, "tagged", 44100, 2, "-b 128");
  const std::string Theirs = Dir.File("theirs.mp3");
  // Copied before our tag is written, so id3v2 starts from an untagged file.
  WriteFileBytes(Theirs, ReadFileBytes(File));

  // Ours, read by id3v2.
  TMPEGAudio A;
  ASSERT_EQ(A.SetFileName(File), 0);
  A.SetTitle("Our Title");
  A.SetArtist("Our Artist");
  A.SetAlbum("Our Album");
  A.SetYear("1987");
  A.SetComment("Nice");
  A.SetTrack(5);
  // The tag stores a number, not a name; Jazz is 8, which id3v2 prints in brackets below.
  A.SetGenre(GenreNumber("Jazz"));
  ASSERT_EQ(A.WriteTag(), 0);
  std::string Out;
  ASSERT_EQ(RunShell("id3v2 -l '" + File + "' 2>&1", &Out), 0);
  for (const char* Want : {"Title  : Our Title", "Artist: Our Artist", "Album  : Our Album",
                           "Year: 1987", "Genre: Jazz (8)", "Comment: Nice", "Track: 5"})
    EXPECT_NE(Out.find(Want), std::string::npos) << Want << "\n" << Out;
  // Still an MP3 a decoder reads.
  EXPECT_EQ(Mpg123(File).Rate, 44100u);

  // id3v2's, read by ours.
  ASSERT_EQ(RunShell("id3v2 -1 -t 'Their Title' -a 'Their Artist' -A 'Their Album' -y 2001 "
                     "-c 'Their note' -T 12 -g 52 '" +
                         Theirs + "' 2>&1",
                     &Out),
            0)
      << Out;
  TMPEGAudio B;
  ASSERT_EQ(B.SetFileName(Theirs), 0);
  EXPECT_EQ(B.Header(), "TAG");
  EXPECT_EQ(B.Title(), "Their Title");
  EXPECT_EQ(B.Artist(), "Their Artist");
  EXPECT_EQ(B.Album(), "Their Album");
  EXPECT_EQ(B.Year(), "2001");
  EXPECT_EQ(B.Comment(), "Their note");
  EXPECT_EQ(B.Track(), 12);
  EXPECT_EQ(B.Genre(), 52);
  EXPECT_EQ(GenreName(B.Genre()), "Electronic");
  // The stream is still recognised with a foreign tag behind it.
  EXPECT_EQ(B.Version(), 1);
  EXPECT_EQ(B.BitRate(), 128);
}
