// MPEG header information and ID3v1 tags: synthetic streams for the exact
// rules, files made by lame for real streams, id3v2 as the other tag reader.
#include "formats/MPGTools.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace brimla::formats;
using brimla::test::HaveProgram;
using brimla::test::ReadFileBytes;
using brimla::test::RunShell;
using brimla::test::TempDir;
using brimla::test::WriteFileBytes;

namespace {

// MPEG-1 layer 3, 128 kbit/s, 44100 Hz, stereo, no padding: 417-byte frames.
const std::string kHdr128 = std::string("\xFF\xFB\x90\x00", 4);
// 144 * 128000 / 44100 is 417.96, cut to 417.
constexpr std::size_t kLen128 = 417;

// Only the four header bytes of each frame are set. The zero body holds no sync pattern, so a
// search can stop at these headers alone.
std::string Frames(const std::string& Header, std::size_t FrameLen, int Count) {
  std::string S;
  for (int I = 0; I < Count; ++I) {
    std::string F(FrameLen, '\0');
    F.replace(0, 4, Header);
    S += F;
  }
  return S;
}

// Lays out an ID3v1 tag by hand, independent of the code under test. Unused bytes stay zero. The
// caller must keep each text within its field, 30 characters or 4 for the year, since a longer one
// would run into the next field.
std::string Tag(const std::string& Title, const std::string& Artist, const std::string& Album,
                const std::string& Year, const std::string& Comment, std::uint8_t Track,
                std::uint8_t Genre) {
  std::string T(128, '\0');
  T.replace(0, 3, "TAG");
  T.replace(3, Title.size(), Title);
  T.replace(33, Artist.size(), Artist);
  T.replace(63, Album.size(), Album);
  T.replace(93, Year.size(), Year);
  T.replace(97, Comment.size(), Comment);
  // The track number takes the last byte of the 30-byte comment field, so a comment beside it has
  // room for 29.
  T[126] = static_cast<char>(Track);
  T[127] = static_cast<char>(Genre);
  return T;
}

// Puts the first byte on top, so kHdr128 becomes 0xFFFB9000. The cast to unsigned char matters:
// where char is signed, 0xFF would widen to 0xFFFFFFFF and spoil the upper bits.
std::uint32_t Bits(const std::string& H) {
  return (std::uint32_t{static_cast<unsigned char>(H[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(H[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(H[2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(H[3])};
}

// The plain getters show the stored marker text, while GetArtist and GetTitle replace it with
// wording for display. Title() is left to the caller, because a valid stream without a tag has the
// file name there.
void ExpectResetTag(const TMPEGAudio& A) {
  EXPECT_EQ(A.Header(), "BAD");
  EXPECT_EQ(A.Artist(), "[notag]");
  EXPECT_EQ(A.Album(), "[notag]");
  EXPECT_EQ(A.Comment(), "[notag]");
  EXPECT_EQ(A.Year(), "    ");
  EXPECT_EQ(A.Genre(), 255);
  EXPECT_EQ(A.Track(), 0);
  EXPECT_EQ(A.GetArtist(), "Unknown Artist");
  EXPECT_EQ(A.GetTitle(), "Unknown Title");
}

// FileLength and FirstFrame are not checked here, since both can be set even if no stream was
// found.
void ExpectNoStream(const TMPEGAudio& A) {
  EXPECT_EQ(A.Version(), 0);
  EXPECT_EQ(A.Layer(), 0);
  EXPECT_EQ(A.SampleRate(), 0u);
  EXPECT_EQ(A.BitRate(), 0);
  EXPECT_EQ(A.Duration(), 0);
  EXPECT_EQ(A.FrameLength(), 0);
}

} // namespace

TEST(MPGToolsHeader, DecodesTheStandardTables) {
  struct Case {
    const char* Bytes;
    int Version, Layer;
    std::uint32_t Rate;
    int Kbps, Mode;
    bool Padding;
    int FrameLen;
  };
  // Frame lengths are cut to whole bytes. Layer 3 uses 144 * rate / frequency for MPEG-1 but 72
  // for the later versions: 72 * 64000 / 22050 gives 208. Layer 1 counts in units of four bytes,
  // hence 4 * 121, and padding adds one byte in the second case.
  const Case Cases[] = {
      {"\xFF\xFB\x90\x00", 1, 3, 44100, 128, 0, false, 417},
      {"\xFF\xFB\x92\x40", 1, 3, 44100, 128, 1, true, 418},
      {"\xFF\xFB\xE4\xC0", 1, 3, 48000, 320, 3, false, 960},
      {"\xFF\xFB\x18\x80", 1, 3, 32000, 32, 2, false, 144},
      {"\xFF\xFD\xE0\x00", 1, 2, 44100, 384, 0, false, 1253},
      {"\xFF\xFF\xE0\x00", 1, 1, 44100, 448, 0, false, 4 * 121},
      {"\xFF\xF3\x80\xC0", 2, 3, 22050, 64, 3, false, 208},
      {"\xFF\xF5\xE4\x00", 2, 2, 24000, 160, 0, false, 960},
      {"\xFF\xE3\x28\xC0", 3, 3, 8000, 16, 3, false, 144},
      {"\xFF\xE3\xE0\x00", 3, 3, 11025, 160, 0, false, 1044},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Bytes);
    // The length 4 keeps a zero byte at the end of the literal in the header.
    const TMPEGHeader H = DecodeFrameHeader(Bits(std::string(C.Bytes, 4)), 1000000);
    EXPECT_EQ(H.Version, C.Version);
    EXPECT_EQ(H.Layer, C.Layer);
    EXPECT_EQ(H.SampleRate, C.Rate);
    EXPECT_EQ(H.BitRate, C.Kbps);
    EXPECT_EQ(H.Mode, C.Mode);
    EXPECT_EQ(H.Padding, C.Padding);
    EXPECT_EQ(H.FrameLength, C.FrameLen);
    // Whole seconds, cut and not rounded: 8000000 / 128000 is 62.5 and gives 62.
    EXPECT_EQ(H.Duration, 1000000LL * 8 / (C.Kbps * 1000));
    EXPECT_TRUE(IsValidHeader(H, 1000000, true));
  }
}

TEST(MPGToolsHeader, FlagsAndInvalidHeaders) {
  // Protection bit set, copyright, original.
  TMPEGHeader H = DecodeFrameHeader(0xFFFB900C, 100);
  // The field holds the bit as it stands in the header: set in 0xFB, clear in 0xFA.
  EXPECT_TRUE(H.ErrorProtection);
  EXPECT_TRUE(H.Copyright);
  EXPECT_TRUE(H.Original);
  H = DecodeFrameHeader(0xFFFA9000, 100);
  EXPECT_FALSE(H.ErrorProtection);
  EXPECT_FALSE(H.Copyright);

  struct Case {
    std::uint32_t Bits;
    const char* Why;
  };
  // Each value differs from the valid 0xFFFB9000 in one field, so a failure names the check that
  // is missing.
  const Case Bad[] = {{0xFFDB9000, "sync bits"},         {0xFFEB9000, "version 01"},
                      {0xFFF99000, "layer 00"},          {0xFFFB0000, "free-format bit rate"},
                      {0xFFFBF000, "bit rate index 15"}, {0xFFFB9C00, "sample rate index 3"}};
  for (const Case& C : Bad) {
    SCOPED_TRACE(C.Why);
    EXPECT_FALSE(IsValidHeader(DecodeFrameHeader(C.Bits, 100000), 100000, true));
  }
  EXPECT_EQ(DecodeFrameHeader(0xFFEB9000, 100).Layer, 0) << "version 0 decodes nothing else";
  const TMPEGHeader Good = DecodeFrameHeader(0xFFFB9000, 100000);
  // The header itself is good here; the file length alone makes it invalid.
  EXPECT_FALSE(IsValidHeader(Good, 5, true)) << "file of 5 bytes";
  EXPECT_FALSE(IsValidHeader(Good, 100000, false)) << "no time stamp";
}

TEST(MPGToolsHeader, DurationIsSixtyFourBitAndStopsAt65535) {
  // 300 MiB at 128 kbit/s: a 32-bit FileLength * 8 would wrap.
  const std::int64_t Big = 300LL << 20;
  // 314572800 * 8 is 2516582400, above the signed 32-bit limit of 2147483647. The right answer is
  // 19660 s.
  EXPECT_EQ(DecodeFrameHeader(Bits(kHdr128), Big).Duration, Big * 8 / 128000);
  // 300 MiB at 32 kbit/s is 78643 s: held as 65535, not wrapped.
  EXPECT_EQ(DecodeFrameHeader(0xFFFB1000, Big).Duration, 65535);
}

TEST(MPGToolsFile, FindsTheFirstConfirmedFrameBehindJunk) {
  TempDir Dir;
  struct Case {
    const char* Name;
    std::string Prefix;
    std::int64_t FirstFrame;
  };
  // The lone sync announces a next frame at 417, which falls among the "x" bytes, so the search
  // goes on to 604. In the noise the third byte of each candidate is FF or FB, and both give the
  // invalid bit rate index 15.
  const Case Cases[] = {
      {"at start", "", 0},
      {"1000 zero bytes", std::string(1000, '\0'), 1000},
      // A sync pattern whose next "frame" is not a header is passed over.
      {"lone sync", kHdr128 + std::string(600, 'x'), 604},
      // Sync-like bytes everywhere: FF E0..FF are all sync, none valid.
      {"sync noise", std::string(5000, '\xFF'), 5000},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string File = Dir.File("junk.mp3");
    WriteFileBytes(File, C.Prefix + Frames(kHdr128, kLen128, 10));
    TMPEGAudio A;
    EXPECT_EQ(A.SetFileName(File), 0);
    EXPECT_EQ(A.FirstFrame(), C.FirstFrame);
    EXPECT_EQ(A.Version(), 1);
    EXPECT_EQ(A.Layer(), 3);
    EXPECT_EQ(A.BitRate(), 128);
    EXPECT_EQ(A.FrameLength(), kLen128);
    // The length is that of the whole file, junk included, not of the stream from its first frame.
    EXPECT_EQ(A.FileLength(), static_cast<std::int64_t>(C.Prefix.size() + 10 * kLen128));
    EXPECT_EQ(A.Header(), "BAD");
    EXPECT_EQ(A.Title(), "junk.mp3") << "no tag: the title is the file name";
    EXPECT_EQ(A.GetTitle(), "Unknown Title");
  }
}

// The search as the rules state it, one byte at a time, for comparison.
std::int64_t ReferenceFirstFrame(const std::string& S) {
  // Signed, so the sums and differences below cannot wrap for a short input.
  const auto Size = static_cast<std::int64_t>(S.size());
  for (std::int64_t P = 0; P + 4 <= Size; ++P) {
    const TMPEGHeader H = DecodeFrameHeader(Bits(S.substr(P, 4)), Size);
    if (!IsValidHeader(H, Size, true))
      continue;
    const std::int64_t Next = P + H.FrameLength;
    // The next header must lie wholly inside the data, which also gives Bits the four bytes it
    // needs. A bool counts as 0 or 1 here, so ErrorProtection adds 0 or 2.
    if (Size + 2 * H.ErrorProtection - (P + 4) - H.FrameLength + 4 > 0 && Next + 4 <= Size &&
        IsValidHeader(DecodeFrameHeader(Bits(S.substr(Next, 4)), Size), Size, true))
      return P;
  }
  // One past the size means not found, the same value FirstFrame() has after a failed search.
  return Size + 1;
}

TEST(MPGToolsFile, SearchAgreesWithAByteByByteSearch) {
  TempDir Dir;
  const std::string File = Dir.File("random.mp3");
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::uint32_t Seed = 12345;
  auto Next = [&Seed] {
    Seed = Seed * 1664525u + 1013904223u;
    // Takes the top byte, as the low bits of such a generator repeat after a short period.
    return Seed >> 24;
  };
  // Junk rich in FF bytes and headers, with frames at offsets around the
  // reader's 128 KiB blocks and at every alignment.
  const std::size_t Offsets[] = {0,      1,      31,     33,     127,    129,    4095,
                                 131039, 131071, 131072, 131073, 131200, 262143, 300001};
  // 128 KiB is 131072. A frame at 131071 has one header byte in the first block and three in the
  // next, so a reader that looks at blocks separately would miss it.
  for (const std::size_t Offset : Offsets) {
    SCOPED_TRACE(Offset);
    std::string S;
    while (S.size() < Offset) {
      const std::uint32_t R = Next();
      // Of 256 values 96 become FF and 32 become F3, which makes false syncs frequent; the rest
      // stay as drawn.
      S.push_back(static_cast<char>(R < 96 ? 0xFF : R < 128 ? 0xF3 : R));
    }
    S += Frames(kHdr128, kLen128, 3);
    // The junk may by chance hold a confirmed pair of headers before Offset, so the wanted place
    // is searched for and not assumed.
    const std::int64_t Want = ReferenceFirstFrame(S);
    WriteFileBytes(File, S);
    TMPEGAudio A;
    EXPECT_EQ(A.SetFileName(File), Want <= static_cast<std::int64_t>(S.size()) ? 0 : -1);
    EXPECT_EQ(A.FirstFrame(), Want);
  }
}

TEST(MPGToolsFile, DurationOfFilesPast256MiB) {
  TempDir Dir;
  const std::string File = Dir.File("long.mp3");
  struct Case {
    std::string Header;
    std::size_t FrameLen;
    int Duration;
  };
  const std::int64_t Size = 300LL << 20; // sparse: only the first frames hold data
  const Case Cases[] = {{kHdr128, kLen128, static_cast<int>(Size * 8 / 128000)},
                        {std::string("\xFF\xFB\x10\x00", 4), 104, 65535}};
  for (const Case& C : Cases) {
    WriteFileBytes(File, Frames(C.Header, C.FrameLen, 2));
    // Extends the file with zeros. Two frames are enough before that, since the second confirms
    // the first.
    ASSERT_EQ(::truncate(File.c_str(), Size), 0);
    TMPEGAudio A;
    ASSERT_EQ(A.SetFileName(File), 0);
    EXPECT_EQ(A.FileLength(), Size);
    EXPECT_EQ(A.Duration(), C.Duration);
  }
}

TEST(MPGToolsFile, SearchLimitStopsTheSearch) {
  TempDir Dir;
  const std::string File = Dir.File("limit.mp3");
  WriteFileBytes(File, std::string(1000, '\0') + Frames(kHdr128, kLen128, 3));
  TMPEGAudio A;
  // The limit counts for the searches that follow, so it is set before SetFileName. It is
  // inclusive: a frame at 1000 is missed with 999 and found with 1000.
  A.SetSearchLimit(999);
  EXPECT_EQ(A.SetFileName(File), -1);
  A.SetSearchLimit(1000);
  EXPECT_EQ(A.SetFileName(File), 0);
}

TEST(MPGToolsFile, BadInputGivesResetValues) {
  TempDir Dir;
  const std::string File = Dir.File("bad.mp3");
  // Every size from 0 to 200 bytes of frame headers, junk and sync bytes.
  const std::string Stream = Frames(kHdr128, kLen128, 2);
  // The first header points to a next one at 417, so none of these sizes can hold the confirming
  // frame.
  for (std::size_t N = 0; N <= 200; ++N) {
    for (const std::string& Src : {Stream, std::string(300, '\xFF'), std::string(300, 'a')}) {
      WriteFileBytes(File, Src.substr(0, N));
      TMPEGAudio A;
      ASSERT_EQ(A.SetFileName(File), -1) << N;
      ExpectNoStream(A);
      ExpectResetTag(A);
      EXPECT_EQ(A.Title(), "[notag]");
      // Files of up to 5 bytes are turned away before their length is stored; from 6 on the length
      // is kept and the failed search leaves FirstFrame one past it.
      EXPECT_EQ(A.FileLength(), N > 5 ? static_cast<std::int64_t>(N) : 0);
      if (N > 5) {
        EXPECT_EQ(A.FirstFrame(), static_cast<std::int64_t>(N) + 1);
      }
    }
  }
  // One whole frame and a truncated second one; a tag without any frame.
  for (const std::string& Src :
       {Stream.substr(0, kLen128 + 3), std::string(64, '\0') + Tag("T", "A", "", "", "", 0, 1)}) {
    // The first input is 420 bytes, one short of a complete second header. The second ends in a
    // well-formed tag, which is not read because no frame was found.
    WriteFileBytes(File, Src);
    TMPEGAudio A;
    EXPECT_EQ(A.SetFileName(File), -1);
    ExpectNoStream(A);
    ExpectResetTag(A);
  }
}

TEST(MPGToolsFile, MissingFileAndFolders) {
  TempDir Dir;
  TMPEGAudio A;
  EXPECT_EQ(A.SetFileName(Dir.File("none.mp3")), -1);
  // The message takes the place of the title and is cut like one, to 30 characters.
  EXPECT_EQ(A.Title(), ("[not found: " + Dir.File("none.mp3") + "]").substr(0, 30));
  EXPECT_EQ(A.WriteTag(), -1);
  EXPECT_EQ(A.RemoveTag(), -1);
  EXPECT_EQ(A.SetFileName(Dir.Path()), -1) << "a folder is no file";
  EXPECT_EQ(A.SetFileName("/dev/zero"), -1) << "a device is no file and must not hang";
}

TEST(MPGToolsFile, XingHeader) {
  TempDir Dir;
  struct Case {
    const char* Name;
    std::string Header;
    std::size_t FrameLen;
    // The Xing mark follows the four header bytes and the side information, whose size depends on
    // version and channels: 32 bytes for MPEG-1 stereo give 36, 9 for MPEG-2 mono give 13.
    std::size_t XingOffset;
    // Bit 0 of Flags says that a frame count follows; without it the number in Frames must be
    // ignored.
    std::uint32_t Flags, Frames;
    int Duration;
  };
  const Case Cases[] = {
      // 1000 frames of 1152 samples at 44100 Hz: 26.12 s.
      {"MPEG-1 stereo", kHdr128, kLen128, 36, 1, 1000, 26},
      {"MPEG-1 mono", std::string("\xFF\xFB\x90\xC0", 4), kLen128, 21, 3, 1000, 26},
      // 576 samples per frame at 22050 Hz: 2000 frames are 52.2 s.
      {"MPEG-2 mono", std::string("\xFF\xF3\x80\xC0", 4), 208, 13, 1, 2000, 52},
      {"MPEG-2 stereo", std::string("\xFF\xF3\x80\x00", 4), 208, 21, 1, 2000, 52},
      // No frame count: the bit rate is variable, the rest as decoded.
      {"no count", kHdr128, kLen128, 36, 0, 1000, -1},
      {"zero frames", kHdr128, kLen128, 36, 1, 0, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string S = Frames(C.Header, C.FrameLen, 4);
    std::string X = "Xing";
    // Adds both words with the highest byte first, so 1000 becomes 00 00 03 E8.
    for (std::uint32_t W : {C.Flags, C.Frames})
      for (int Shift = 24; Shift >= 0; Shift -= 8)
        X.push_back(static_cast<char>((W >> Shift) & 0xFF));
    // Replaces as many bytes as it puts in, so the second frame stays where the first one points.
    S.replace(C.XingOffset, X.size(), X);
    const std::string File = Dir.File("xing.mp3");
    WriteFileBytes(File, S);
    TMPEGAudio A;
    ASSERT_EQ(A.SetFileName(File), 0);
    // The mark alone makes the bit rate variable, even with no usable frame count.
    EXPECT_EQ(A.BitRate(), -1);
    const TMPEGHeader H = DecodeFrameHeader(Bits(C.Header), S.size());
    EXPECT_EQ(A.Duration(), C.Duration < 0 ? H.Duration : C.Duration);
    // With a count the length becomes the average over the whole file: 1668 bytes / 1000 frames
    // gives 1. A missing or zero count keeps the decoded length, which also avoids dividing by
    // zero.
    EXPECT_EQ(A.FrameLength(),
              (C.Frames != 0 && (C.Flags & 1) != 0) ? S.size() / C.Frames : C.FrameLen);
  }
}

TEST(MPGToolsTag, ReadsTheTagFields) {
  TempDir Dir;
  const std::string File = Dir.File("tagged.mp3");
  // The album is built with its length, so the zero byte really gets into the tag. The spaces
  // behind the title must disappear on reading.
  WriteFileBytes(File,
                 Frames(kHdr128, kLen128, 3) + Tag("Title  ", "Artist", std::string("Alb\0um", 6),
                                                   "1999", "Comment \0 x", 7, 17));
  TMPEGAudio A;
  ASSERT_EQ(A.SetFileName(File), 0);
  EXPECT_EQ(A.Header(), "TAG");
  EXPECT_EQ(A.Title(), "Title");
  EXPECT_EQ(A.GetTitle(), "Title");
  EXPECT_EQ(A.Artist(), "Artist");
  EXPECT_EQ(A.GetArtist(), "Artist");
  EXPECT_EQ(A.Album(), "Alb") << "cut at the first zero byte";
  EXPECT_EQ(A.Year(), "1999");
  EXPECT_EQ(A.Comment(), "Comment");
  EXPECT_EQ(A.Track(), 7);
  EXPECT_EQ(A.Genre(), 17);
}

TEST(MPGToolsTag, WriteRemoveAndRewrite) {
  TempDir Dir;
  const std::string File = Dir.File("song.mp3");
  const std::string Stream = Frames(kHdr128, kLen128, 3);
  WriteFileBytes(File, Stream);
  TMPEGAudio A;
  ASSERT_EQ(A.SetFileName(File), 0);
  EXPECT_EQ(A.Title(), "song.mp3");
  A.SetArtist("Artist");
  ASSERT_EQ(A.WriteTag(), 0);
  // The comment was never set: the reset text goes into the tag.
  EXPECT_EQ(A.Comment(), "[notag]");
  EXPECT_EQ(A.Header(), "TAG");
  // The title was never set: the file name put there by SetFileName has gone into the tag as its
  // title.
  EXPECT_EQ(A.Title(), "song.mp3");

  // Thirty characters fill the comment field completely, so its last one must give way to the
  // track number.
  A.SetComment("123456789012345678901234567890");
  A.SetTrack(9);
  ASSERT_EQ(A.WriteTag(), 0);
  const std::string Bytes = ReadFileBytes(File);
  // The second write replaced the first tag: 1251 + 128 = 1379 bytes, not 1507.
  ASSERT_EQ(Bytes.size(), Stream.size() + 128) << "exactly one tag";
  EXPECT_EQ(Bytes.substr(Stream.size() + 97, 30), std::string("12345678901234567890123456789\x09"));
  EXPECT_EQ(A.Track(), 9);
  // Writing reads the tag back into the object, and the comment covers its full 30 bytes. The
  // track number 9 therefore appears as its last character.
  EXPECT_EQ(A.Comment(), std::string("12345678901234567890123456789\x09"));

  ASSERT_EQ(A.RemoveTag(), 0);
  // Removal cuts exactly the 128 bytes of the tag and leaves the stream byte for byte as it was.
  EXPECT_EQ(ReadFileBytes(File), Stream);
  EXPECT_EQ(A.Header(), "BAD");
  EXPECT_EQ(A.RemoveTag(), 0) << "nothing to remove";
  EXPECT_EQ(ReadFileBytes(File), Stream);

  // A file with no stream still takes a tag at its end.
  const std::string Junk = Dir.File("junk.bin");
  WriteFileBytes(Junk, std::string(50, 'j'));
  TMPEGAudio J;
  // This returns -1 for want of a frame, but the object still knows the file and can write to it:
  // 50 + 128 = 178 bytes.
  J.SetFileName(Junk);
  ASSERT_EQ(J.WriteTag(), 0);
  EXPECT_EQ(ReadFileBytes(Junk).size(), 178u);

  // A read-only file reports the system's error code.
  if (::geteuid() != 0) {
    ::chmod(File.c_str(), 0444);
    // Checked for ordinary users only, since permission bits do not stop root from writing.
    EXPECT_EQ(A.WriteTag(), EACCES);
  }
}

TEST(MPGToolsTag, TextIsLatin1OnDiskAndUtf8InMemory) {
  TempDir Dir;
  const std::string File = Dir.File("latin.mp3");
  WriteFileBytes(File, Frames(kHdr128, kLen128, 3));
  TMPEGAudio A;
  A.SetFileName(File);
  // The euro sign is not in Latin-1, so it reaches the disk as "?", while é fits into the single
  // byte E9.
  A.SetTitle("Caf\xC3\xA9 \xE2\x82\xAC");                      // "Café €"
  A.SetArtist(std::string(29, 'a') + "\xC3\xA9" + "zz");       // 32 characters, 33 bytes
  // The emoji takes four bytes in memory but counts as one character, so it is the 30th and is
  // written as one "?"; the "c" behind it is cut off.
  A.SetAlbum(std::string(29, 'b') + "\xF0\x9F\x8E\xB5" + "c"); // emoji at the 30th place
  // Four characters in six bytes: a limit counted in bytes would cut this year short.
  A.SetYear("\xC3\xA9t\xC3\xA9s");
  EXPECT_EQ(A.Artist(), std::string(29, 'a') + "\xC3\xA9") << "cut at 30 characters, not bytes";
  EXPECT_EQ(A.Year(), "\xC3\xA9t\xC3\xA9s");
  ASSERT_EQ(A.WriteTag(), 0);
  const std::string Bytes = ReadFileBytes(File);
  const std::string T = Bytes.substr(Bytes.size() - 128);
  EXPECT_EQ(T.substr(3, 6), "Caf\xE9 ?");
  EXPECT_EQ(T.substr(33, 30), std::string(29, 'a') + "\xE9");
  EXPECT_EQ(T.substr(63, 30), std::string(29, 'b') + "?");
  EXPECT_EQ(T.substr(93, 4), "\xE9t\xE9s");
  // After the write the object shows what the tag now holds, so the euro sign is lost in memory
  // too.
  EXPECT_EQ(A.Title(), "Caf\xC3\xA9 ?");
  EXPECT_EQ(A.Artist(), std::string(29, 'a') + "\xC3\xA9");
  EXPECT_EQ(A.Year(), "\xC3\xA9t\xC3\xA9s");
}

TEST(MPGToolsGenre, TableAndLookup) {
  EXPECT_EQ(GenreName(0), "Blues");
  EXPECT_EQ(GenreName(17), "Rock");
  EXPECT_EQ(GenreName(92), "Progessive Rock");
  EXPECT_EQ(GenreName(125), "Dance Hall");
  EXPECT_EQ(GenreName(126), "Unknown");
  EXPECT_EQ(GenreName(255), "Unknown");
  EXPECT_EQ(GenreNumber("Progessive Rock"), 92);
  EXPECT_EQ(GenreNumber("Dance Hall"), 125);
  EXPECT_EQ(GenreNumber("rock"), 17);
  // A name is not trimmed before the lookup. "Blues " matches nothing and gets 17, the number for
  // unknown names, not 0.
  EXPECT_EQ(GenreNumber("Blues "), 17);
  EXPECT_EQ(GenreNumber("Progressive Rock"), 17);
  // Also proves that no name occurs twice, since the lookup would give both the same number.
  for (int I = 0; I < kGenreCount; ++I)
    EXPECT_EQ(GenreNumber(GenreName(I)), I) << I;

  // Checked this late so that the table tests above run even without the program.
  if (!HaveProgram("id3v2"))
    GTEST_SKIP() << "id3v2 not installed";
  std::string List;
  RunShell("id3v2 -L", &List);
  std::istringstream In(List);
  std::string Line;
  int Seen = 0;
  while (std::getline(In, Line)) {
    const auto Colon = Line.find(": ");
    if (Colon == std::string::npos)
      continue;
    const int N = std::stoi(Line.substr(0, Colon));
    // 92 is our own text; id3v2 spells 67 "Psychedelic", the ID3v1 list "Psychadelic".
    if (N >= kGenreCount || N == 92 || N == 67)
      continue;
    EXPECT_EQ(GenreName(N), Line.substr(Colon + 2)) << N;
    ++Seen;
  }
  // Without this count an empty or changed listing would pass with nothing compared. The two left
  // out are 92 and 67.
  EXPECT_EQ(Seen, kGenreCount - 2);
  EXPECT_EQ(GenreName(67), "Psychadelic");
}

TEST(MPGToolsEdit, ByteAndWordValues) {
  EXPECT_EQ(EditByteValue("0"), 0);
  EXPECT_EQ(EditByteValue("255"), 255);
  EXPECT_EQ(EditByteValue(" 42 "), 42);
  EXPECT_EQ(EditWordValue("65535"), 65535);
  // An empty text is 0 for a word but an error for a byte, as checked further down.
  EXPECT_EQ(EditWordValue(""), 0);
  EXPECT_EQ(EditValueText(0), "0");
  EXPECT_EQ(EditValueText(65535), "65535");
  // The last value does not even fit into 64 bits; it must still be reported as out of range and
  // not wrap into a valid byte.
  for (const char* T : {"256", "-1", "99999999999999999999"}) {
    try {
      EditByteValue(T);
      // Reached only if nothing was thrown, so a value that is accepted fails the test.
      ADD_FAILURE() << T;
    } catch (const EEditValueError& E) {
      EXPECT_STREQ(E.what(), "Value out of range");
    }
  }
  EXPECT_THROW(EditWordValue("65536"), EEditValueError);
  EXPECT_THROW(EditByteValue(""), EEditValueError);
  try {
    EditWordValue("12a");
    ADD_FAILURE();
  } catch (const EEditValueError& E) {
    // Text that is not a number has its own message, which quotes the input, so the user can tell
    // it from a range error.
    EXPECT_STREQ(E.what(), "'12a' is not a valid integer value");
  }
}
