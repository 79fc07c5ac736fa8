/*
 * Reads the properties of an MPEG audio file and reads, writes or removes the 128-byte text tag at
 * its end. ReadFile drives the work: a window over the file finds sync candidates,
 * DecodeFrameHeader and IsValidHeader judge them, and a candidate counts only if a valid header
 * also stands where the next frame should begin. After that it looks for a Xing header and for the
 * tag. RemoveTag and WriteTag change the file and then call ReadFile again, so the fields follow
 * what is on disk. The functions at the end turn edit-field text into bounded numbers.
 */
#include "formats/MPGTools.h"

#include "formats/TextCodec.h"
#include "platform/Fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include <fcntl.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace brimla::formats {

namespace {

// The position in the table is the genre byte stored in the tag, so entries must not be moved or
// removed. GenreNumber compares the spelling exactly, so a changed spelling changes the lookup
// too.
const std::array<const char*, kGenreCount> kGenres = {"Blues",
                                                      "Classic Rock",
                                                      "Country",
                                                      "Dance",
                                                      "Disco",
                                                      "Funk",
                                                      "Grunge",
                                                      "Hip-Hop",
                                                      "Jazz",
                                                      "Metal",
                                                      "New Age",
                                                      "Oldies",
                                                      "Other",
                                                      "Pop",
                                                      "R&B",
                                                      "Rap",
                                                      "Reggae",
                                                      "Rock",
                                                      "Techno",
                                                      "Industrial",
                                                      "Alternative",
                                                      "Ska",
                                                      "Death Metal",
                                                      "Pranks",
                                                      "Soundtrack",
                                                      "Euro-Techno",
                                                      "Ambient",
                                                      "Trip-Hop",
                                                      "Vocal",
                                                      "Jazz+Funk",
                                                      "Fusion",
                                                      "Trance",
                                                      "Classical",
                                                      "Instrumental",
                                                      "Acid",
                                                      "House",
                                                      "Game",
                                                      "Sound Clip",
                                                      "Gospel",
                                                      "Noise",
                                                      "AlternRock",
                                                      "Bass",
                                                      "Soul",
                                                      "Punk",
                                                      "Space",
                                                      "Meditative",
                                                      "Instrumental Pop",
                                                      "Instrumental Rock",
                                                      "Ethnic",
                                                      "Gothic",
                                                      "Darkwave",
                                                      "Techno-Industrial",
                                                      "Electronic",
                                                      "Pop-Folk",
                                                      "Eurodance",
                                                      "Dream",
                                                      "Southern Rock",
                                                      "Comedy",
                                                      "Cult",
                                                      "Gangsta",
                                                      "Top 40",
                                                      "Christian Rap",
                                                      "Pop/Funk",
                                                      "Jungle",
                                                      "Native American",
                                                      "Cabaret",
                                                      "New Wave",
                                                      "Psychadelic",
                                                      "Rave",
                                                      "Showtunes",
                                                      "Trailer",
                                                      "Lo-Fi",
                                                      "Tribal",
                                                      "Acid Punk",
                                                      "Acid Jazz",
                                                      "Polka",
                                                      "Retro",
                                                      "Musical",
                                                      "Rock & Roll",
                                                      "Hard Rock",
                                                      "Folk",
                                                      "Folk-Rock",
                                                      "National Folk",
                                                      "Swing",
                                                      "Fast Fusion",
                                                      "Bebob",
                                                      "Latin",
                                                      "Revival",
                                                      "Celtic",
                                                      "Bluegrass",
                                                      "Avantgarde",
                                                      "Gothic Rock",
                                                      "Progessive Rock",
                                                      "Psychedelic Rock",
                                                      "Symphonic Rock",
                                                      "Slow Rock",
                                                      "Big Band",
                                                      "Chorus",
                                                      "Easy Listening",
                                                      "Acoustic",
                                                      "Humour",
                                                      "Speech",
                                                      "Chanson",
                                                      "Opera",
                                                      "Chamber Music",
                                                      "Sonata",
                                                      "Symphony",
                                                      "Booty Bass",
                                                      "Primus",
                                                      "Porn Groove",
                                                      "Satire",
                                                      "Slow Jam",
                                                      "Club",
                                                      "Tango",
                                                      "Samba",
                                                      "Folklore",
                                                      "Ballad",
                                                      "Power Ballad",
                                                      "Rhythmic Soul",
                                                      "Freestyle",
                                                      "Duet",
                                                      "Punk Rock",
                                                      "Drum Solo",
                                                      "A capella",
                                                      "Euro-House",
                                                      "Dance Hall"};

// kbit/s by [row][index]; rows: MPEG-1 layer 1, 2, 3; MPEG-2/2.5 layer 1; layers 2 and 3.
constexpr std::int32_t kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};

// Hz by [version - 1][index].
constexpr std::uint32_t kSampleRates[3][4] = {
    {44100, 48000, 32000, 0}, {22050, 24000, 16000, 0}, {11025, 12000, 8000, 0}};

constexpr std::size_t kTagSize = 128;
constexpr std::size_t kTitleLen = 30, kYearLen = 4;
// Stands in title, artist, album and comment until a tag or a setter supplies something else.
const char* const kNoTag = "[notag]";

// Built by shifts, so it works at any alignment and on any host byte order. The first byte lands
// on top, which puts the eleven sync bits in bits 31 to 21.
std::uint32_t BigEndian32(const std::uint8_t* P) {
  return (std::uint32_t{P[0]} << 24) | (std::uint32_t{P[1]} << 16) | (std::uint32_t{P[2]} << 8) |
         std::uint32_t{P[3]};
}

// Index of the first I < Limit with W[I] = FF and the top three bits of
// W[I + 1] set (W holds Limit + 1 bytes); Limit when there is none. Random
// junk holds an FF every 256 bytes and a search must not be slower than
// reading, so x86-64 looks at many bytes at a time and rules out runs
// without any FF first.
std::size_t ScanSyncFrom(const std::uint8_t* W, std::size_t I, std::size_t Limit) {
  // The test looks one byte past I, which is why the buffer must hold one byte more than Limit.
  for (; I < Limit; ++I)
    if (W[I] == 0xFF && (W[I + 1] & 0xE0) == 0xE0)
      return I;
  return Limit;
}

#if defined(__x86_64__)
// Bit k set when P[k] = FF and P[k + 1] has its top three bits set (reads 33 bytes).
__attribute__((target("avx2"))) inline unsigned SyncMaskAvx2(const std::uint8_t* P, __m256i Ff,
                                                             __m256i E0) {
  // Two loads one byte apart line each byte up with its successor, so a pair that straddles two
  // 32-byte steps is still seen whole.
  const __m256i A = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P));
  const __m256i B = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + 1));
  return static_cast<unsigned>(_mm256_movemask_epi8(
      _mm256_and_si256(_mm256_cmpeq_epi8(A, Ff), _mm256_cmpeq_epi8(_mm256_and_si256(B, E0), E0))));
}

// Goes in three stages: 128 bytes at a time, then 32, then single bytes. With Limit 200 it takes
// one block of 128, two steps of 32 up to 192, and leaves the last 8 to ScanSyncFrom. Reads reach
// at most W[Limit], the extra byte the caller provides.
__attribute__((target("avx2"))) std::size_t ScanSyncAvx2(const std::uint8_t* W, std::size_t Limit) {
  const __m256i Ff = _mm256_set1_epi8(static_cast<char>(0xFF));
  const __m256i E0 = _mm256_set1_epi8(static_cast<char>(0xE0));
  std::size_t I = 0;
  for (; I + 128 <= Limit; I += 128) {
    const auto* V = reinterpret_cast<const __m256i*>(W + I);
    // Collects the FF matches of all four 32-byte parts, so one test can dismiss the whole block
    // without looking at second bytes.
    const __m256i Any =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(V), Ff),
                                        _mm256_cmpeq_epi8(_mm256_loadu_si256(V + 1), Ff)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(V + 2), Ff),
                                        _mm256_cmpeq_epi8(_mm256_loadu_si256(V + 3), Ff)));
    if (_mm256_testz_si256(Any, Any))
      continue;
    // An FF alone is not a sync, so all four masks may be zero and the scan goes on with the next
    // block. The parts are taken in ascending order and the lowest set bit is the earliest byte,
    // so the result is the first match.
    for (std::size_t K = 0; K < 128; K += 32)
      if (const unsigned Mask = SyncMaskAvx2(W + I + K, Ff, E0); Mask != 0)
        return I + K + static_cast<std::size_t>(__builtin_ctz(Mask));
  }
  for (; I + 32 <= Limit; I += 32)
    if (const unsigned Mask = SyncMaskAvx2(W + I, Ff, E0); Mask != 0)
      return I + static_cast<std::size_t>(__builtin_ctz(Mask));
  return ScanSyncFrom(W, I, Limit);
}

// The same search 16 bytes at a time. SSE2 belongs to every x86-64 processor, so this one needs no
// target attribute and no check at run time.
std::size_t ScanSyncSse2(const std::uint8_t* W, std::size_t Limit) {
  const __m128i Ff = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i E0 = _mm_set1_epi8(static_cast<char>(0xE0));
  std::size_t I = 0;
  for (; I + 16 <= Limit; I += 16) {
    const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(W + I));
    const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(W + I + 1));
    const __m128i M =
        _mm_and_si128(_mm_cmpeq_epi8(A, Ff), _mm_cmpeq_epi8(_mm_and_si128(B, E0), E0));
    if (const int Mask = _mm_movemask_epi8(M); Mask != 0)
      return I + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(Mask)));
  }
  return ScanSyncFrom(W, I, Limit);
}
#endif

std::size_t ScanSync(const std::uint8_t* W, std::size_t Limit) {
#if defined(__x86_64__)
  // Asked once, on the first call. The AVX2 routine must not run without this check, because its
  // instructions would fault on a processor that lacks them.
  static const bool HasAvx2 = __builtin_cpu_supports("avx2");
  return HasAvx2 ? ScanSyncAvx2(W, Limit) : ScanSyncSse2(W, Limit);
#else
  return ScanSyncFrom(W, 0, Limit);
#endif
}

// A window over a file, refilled on demand; the header search walks it
// sequentially, so the file is read about once however much junk precedes
// the first frame.
class TFileWindow {
public:
  // The buffer is as large as the file but at most kBlock, and a negative size counts as zero. Its
  // memory starts uninitialised; FLen = 0 keeps Get from handing any of it out before Fill has
  // run.
  TFileWindow(int Fd, std::int64_t Size)
      : FFd(Fd), FSize(Size), FBufSize(static_cast<std::size_t>(
                                  std::min<std::int64_t>(kBlock, std::max<std::int64_t>(Size, 0)))),
        FBuf(std::make_unique_for_overwrite<std::uint8_t[]>(FBufSize)) {}

  // Pointer to bytes [Off, Off + N), or nullptr beyond the end or on a read error.
  // Moves the window, so the search goes on from there.
  const std::uint8_t* Get(std::int64_t Off, std::size_t N) {
    // Subtracting N from the file size, rather than adding it to Off, keeps the comparison from
    // overflowing for a huge Off.
    if (Off < 0 || N > FBufSize || Off > FSize - static_cast<std::int64_t>(N))
      return nullptr;
    if (Off >= FStart && Off + static_cast<std::int64_t>(N) <= FStart + FLen)
      return FBuf.get() + (Off - FStart);
    // Fill makes the window begin exactly at Off, so the wanted bytes are at the start of the
    // buffer. If the file has shrunk, the window may hold fewer than N bytes, and that counts as
    // beyond the end.
    if (!Fill(Off) || static_cast<std::int64_t>(N) > FLen)
      return nullptr;
    return FBuf.get();
  }

  // As Get for a few bytes away from the search (next header, Xing, tag):
  // read on the side so the window stays where the search is.
  const std::uint8_t* Peek(std::int64_t Off, std::size_t N) {
    // FSide limits a request to 128 bytes, just enough for a whole tag. The next Peek may
    // overwrite it, so a caller must finish with one result before asking for another.
    if (Off < 0 || N > sizeof FSide || Off > FSize - static_cast<std::int64_t>(N))
      return nullptr;
    if (Off >= FStart && Off + static_cast<std::int64_t>(N) <= FStart + FLen)
      return FBuf.get() + (Off - FStart);
    std::size_t Got = 0;
    while (Got < N) {
      const ssize_t R = ::pread(FFd, FSide + Got, N - Got, Off + static_cast<off_t>(Got));
      if (R < 0 && errno == EINTR)
        continue;
      // Only a real read error sets the flag. Reaching the end early also returns nullptr but does
      // not count as a failure.
      if (R < 0)
        FFailed = true;
      if (R <= 0)
        return nullptr;
      Got += static_cast<std::size_t>(R);
    }
    return FSide;
  }
  // Bytes the window holds from Off on (after a successful Get at Off).
  std::int64_t Available(std::int64_t Off) const { return FStart + FLen - Off; }
  // Stays set once a read has failed, so ReadFile can tell an unreadable file from one that simply
  // holds no frame.
  bool Failed() const { return FFailed; }

  // First position p >= From with the eleven sync bits set and a whole header
  // inside the file; -1 when there is none.
  std::int64_t FindSync(std::int64_t From) {
    std::int64_t P = From;
    while (P <= FSize - 4) {
      const std::uint8_t* W = Get(P, 4);
      if (W == nullptr)
        return -1;
      // Candidates whose second byte is still inside the window.
      const std::size_t Limit = static_cast<std::size_t>(Available(P)) - 1;
      // The last byte of the window has no successor in it, so it is left for the next round. With
      // 10 bytes from P on, Limit is 9: P to P + 8 are tested, and the search resumes at P + 9.
      // Get has secured 4 bytes, so Limit is at least 3 and P always moves forward.
      const std::size_t I = ScanSync(W, Limit);
      if (I < Limit) {
        const std::int64_t Q = P + static_cast<std::int64_t>(I);
        // A sync in the last three bytes has no room for a full header, and neither has any later
        // one, so the search can end here.
        return Q <= FSize - 4 ? Q : -1;
      }
      P += static_cast<std::int64_t>(Limit);
    }
    return -1;
  }

private:
  static constexpr std::size_t kBlock = 128 * 1024;

  // Loads up to one block from Off. pread may deliver less than asked, so it loops until the block
  // is full or the file ends. FStart and FLen are set only after the reading succeeded.
  bool Fill(std::int64_t Off) {
    const std::size_t Want = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, FSize - Off));
    std::size_t Got = 0;
    while (Got < Want) {
      const ssize_t N = ::pread(FFd, FBuf.get() + Got, Want - Got, Off + Got);
      if (N < 0) {
        if (errno == EINTR)
          continue;
        FFailed = true;
        return false;
      }
      if (N == 0)
        break; // the file shrank while we read it
      Got += static_cast<std::size_t>(N);
    }
    FStart = Off;
    FLen = static_cast<std::int64_t>(Got);
    return true;
  }

  // Borrowed, not closed here; the descriptor's owner must outlive the window.
  int FFd;
  // The size taken when the file was opened. All range checks use it, even if the file changes
  // meanwhile.
  std::int64_t FSize;
  // Must stay declared before FBuf, because members are initialised in this order and FBuf is
  // allocated with this size.
  std::size_t FBufSize;
  std::unique_ptr<std::uint8_t[]> FBuf;
  // File offset of the first byte in FBuf; together with FLen it describes which part of the file
  // is loaded.
  std::int64_t FStart = 0;
  std::int64_t FLen = 0;
  bool FFailed = false;
  std::uint8_t FSide[128];
};

// Follows symbolic links, so a link to a regular file passes, while directories, devices and pipes
// are refused before they are opened. St is filled only when the result is true.
bool IsRegularFile(const std::string& Name, struct stat* St = nullptr) {
  struct stat S {};
  if (Name.empty() || ::stat(Name.c_str(), &S) != 0 || !S_ISREG(S.st_mode))
    return false;
  if (St != nullptr)
    *St = S;
  return true;
}

// Packed date and time as the FAT file system keeps it (2-second steps, 1980 on).
std::uint32_t PackedDateTime(std::time_t T) {
  // Uses local time. A result of 0 means the time could not be converted; ReadFile takes that as a
  // missing time stamp, and then no header is accepted.
  std::tm Tm{};
  if (::localtime_r(&T, &Tm) == nullptr)
    return 0;
  int Year = Tm.tm_year + 1900;
  if (Year < 1980)
    return (1u << 21) | (1u << 16); // 1980-01-01 00:00:00
  // The year has seven bits, so 1980 + 127 = 2107 is the last one that fits.
  Year = std::min(Year, 2107);
  // From the top: 7 bits year, 4 month, 5 day, 5 hour, 6 minute, 5 half-seconds. For 2024-03-05
  // 10:20:30 the parts are 44, 3, 5, 10, 20 and 15.
  return (static_cast<std::uint32_t>(Year - 1980) << 25) |
         (static_cast<std::uint32_t>(Tm.tm_mon + 1) << 21) |
         (static_cast<std::uint32_t>(Tm.tm_mday) << 16) |
         (static_cast<std::uint32_t>(Tm.tm_hour) << 11) |
         (static_cast<std::uint32_t>(Tm.tm_min) << 5) | static_cast<std::uint32_t>(Tm.tm_sec / 2);
}

// The attribute bits a FAT/NTFS volume would show for this file.
std::uint32_t FileAttributes(const std::string& Name, const struct stat& S) {
  std::uint32_t Attr = 0x20; // archive
  // Looks at the owner's write bit alone, not at whether the current user may write the file.
  if ((S.st_mode & S_IWUSR) == 0)
    Attr |= 0x01; // read-only
  const std::string Base = std::filesystem::path(Name).filename().string();
  if (!Base.empty() && Base[0] == '.')
    Attr |= 0x02; // hidden
  return Attr;
}

// A tag text field: cut at the first zero byte, trailing spaces and zeros off.
std::string TagText(const std::uint8_t* P, std::size_t Len) {
  std::size_t N = 0;
  while (N < Len && P[N] != 0)
    ++N;
  while (N > 0 && (P[N - 1] == ' ' || P[N - 1] == 0))
    --N;
  // Converted only after the cut, because lengths count Latin-1 bytes here and a character above
  // 127 takes two bytes in UTF-8.
  return Latin1ToUtf8(std::string(reinterpret_cast<const char*>(P), N));
}

// Rounds to the nearest whole number and a tie to the even one: 5 / 2 gives 2, 7 / 2 gives 4. Den
// must not be zero.
std::uint64_t RoundHalfEven(std::uint64_t Num, std::uint64_t Den) {
  std::uint64_t Q = Num / Den;
  const std::uint64_t R = Num % Den;
  if (2 * R > Den || (2 * R == Den && (Q & 1) != 0))
    ++Q;
  return Q;
}

// Saturates instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464.
std::uint16_t Clamp16(std::uint64_t V) {
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(V, 65535));
}

} // namespace

// The range check comes before the table access, so a negative or too large number yields a name
// as well.
std::string GenreName(int Number) {
  if (Number < 0 || Number >= kGenreCount)
    return "Unknown";
  return kGenres[static_cast<std::size_t>(Number)];
}

// Compares with regard to case. A name that is not in the table, such as the "Unknown" from
// GenreName, becomes 17, which is "Rock", so number to name and back does not always return the
// same number.
std::uint8_t GenreNumber(const std::string& Name) {
  for (std::size_t I = 0; I < kGenres.size(); ++I)
    if (Name == kGenres[I])
      return static_cast<std::uint8_t>(I);
  return 17;
}

// These counts must agree with the factors in DecodeFrameHeader: 1152 samples / 8 bits * 1000
// gives 144000, and 576 gives 72000.
std::uint32_t TMPEGHeader::SamplesPerFrame() const {
  if (Layer == 1)
    return 384;
  if (Layer == 3 && Version != 1)
    return 576;
  return 1152;
}

// Splits the 32 header bits into fields and derives duration and frame length. FF FB 90 00 gives
// version 1, layer 3, 128 kbit/s, 44100 Hz and a frame length of 417. Reserved values leave zeros
// in the result instead of raising an error, so callers must pass it through IsValidHeader.
TMPEGHeader DecodeFrameHeader(std::uint32_t Bits, std::int64_t FileLength) {
  TMPEGHeader H;
  if ((Bits >> 21) != 0x7FF)
    return H;
  // Maps the two version bits: 3 is MPEG-1, 2 is MPEG-2, 0 is MPEG-2.5 (stored as 3), and 1 is
  // reserved and stored as 0.
  static constexpr std::uint8_t kVersions[4] = {3, 0, 2, 1};
  H.Version = kVersions[(Bits >> 19) & 3];
  if (H.Version == 0)
    return H;
  // The layer is stored in reverse: bits 3, 2, 1 mean layers 1, 2, 3. Zero is reserved and stays
  // 0.
  const std::uint32_t LayerBits = (Bits >> 17) & 3;
  H.Layer = LayerBits == 0 ? 0 : static_cast<std::uint8_t>(4 - LayerBits);
  H.SampleRate = kSampleRates[H.Version - 1][(Bits >> 10) & 3];
  H.ErrorProtection = ((Bits >> 16) & 1) != 0;
  H.Copyright = ((Bits >> 3) & 1) != 0;
  H.Original = ((Bits >> 2) & 1) != 0;
  H.Mode = static_cast<std::uint8_t>((Bits >> 6) & 3);
  H.Padding = ((Bits >> 9) & 1) != 0;
  if (H.Layer != 0) {
    // Picks the table row: version 1 has one row per layer, the other versions share row 3 for
    // layer 1 and row 4 for layers 2 and 3. Version 2 with layer 3 thus reads row 4.
    const int Row = H.Version == 1 ? H.Layer - 1 : (H.Layer == 1 ? 3 : 4);
    H.BitRate = kBitRates[Row][(Bits >> 12) & 15];
  }
  // 64-bit product: a 32-bit FileLength * 8 wraps past 256 MiB.
  if (H.BitRate > 0 && FileLength > 0)
    H.Duration = Clamp16(static_cast<std::uint64_t>(FileLength) * 8 /
                         (static_cast<std::uint64_t>(H.BitRate) * 1000));
  // Both must be known, as the sample rate is the divisor below and a zero bit rate gives no
  // length.
  if (H.SampleRate > 0 && H.BitRate > 0) {
    // For layer 3 of version 1 at 128 kbit/s and 44100 Hz, 144000 * 128 / 44100 is 417, or 418
    // with padding. The largest product, 144000 * 384, is far below the 32-bit limit. Layer 1
    // counts in slots, so its padding adds four bytes rather than one.
    const std::uint32_t Br = static_cast<std::uint32_t>(H.BitRate);
    const std::uint32_t Pad = H.Padding ? 1 : 0;
    std::uint32_t Len;
    if (H.Layer == 1)
      Len = (12000 * Br / H.SampleRate + Pad) * 4; // 4-byte slots
    else if (H.Layer == 3 && H.Version != 1)
      Len = 72000 * Br / H.SampleRate + Pad; // 576 samples per frame
    else
      Len = 144000 * Br / H.SampleRate + Pad;
    H.FrameLength = static_cast<std::uint16_t>(Len);
  }
  return H;
}

// Reserved version, layer and sample rate and the table's zero bit rates all fail here. A bit rate
// of -1 passes, since that value marks a variable-rate stream.
bool IsValidHeader(const TMPEGHeader& H, std::int64_t FileLength, bool HasTimeStamp) {
  return FileLength > 5 && H.Version > 0 && H.Layer > 0 && HasTimeStamp && H.BitRate != 0 &&
         H.BitRate >= -1 && H.SampleRate > 0;
}

TMPEGAudio::TMPEGAudio() {
  Reset();
}

// Clears what came from a frame or a tag but leaves length, date and attributes of the file, so
// ReadFile can drop a false candidate and go on searching.
void TMPEGAudio::ResetStream() {
  FHeader = "BAD";
  FTitle = FArtist = FAlbum = FComment = kNoTag;
  FYear = "    ";
  FGenre = 255;
  FTrack = 0;
  FDuration = 0;
  FVersion = FLayer = FMode = 0;
  FSampleRate = 0;
  FBitRate = 0;
  FCopyright = FOriginal = FErrorProtection = FPadding = false;
  FFrameLength = 0;
  FFirstFrame = 0;
}

// File name, search limit and the read-on-set switch are not touched; ReadFile relies on that, as
// it calls this first.
void TMPEGAudio::Reset() {
  ResetStream();
  FFileLength = 0;
  FFileDateTime = FFileAttr = 0;
}

// Copies the values of the first frame. For a variable-rate stream ReadFile then replaces bit
// rate, duration and frame length.
void TMPEGAudio::TakeHeader(const TMPEGHeader& H) {
  FVersion = H.Version;
  FLayer = H.Layer;
  FSampleRate = H.SampleRate;
  FBitRate = H.BitRate;
  FMode = H.Mode;
  FCopyright = H.Copyright;
  FOriginal = H.Original;
  FErrorProtection = H.ErrorProtection;
  FPadding = H.Padding;
  FFrameLength = H.FrameLength;
  FDuration = H.Duration;
}

// Like the other setters, changes only the field in memory; WriteTag puts it into the file, and a
// ReadFile before that discards it.
void TMPEGAudio::SetTitle(const std::string& Value) {
  FTitle = CutUtf8(Value, kTitleLen);
}
void TMPEGAudio::SetArtist(const std::string& Value) {
  FArtist = CutUtf8(Value, kTitleLen);
}
void TMPEGAudio::SetAlbum(const std::string& Value) {
  FAlbum = CutUtf8(Value, kTitleLen);
}
void TMPEGAudio::SetYear(const std::string& Value) {
  FYear = CutUtf8(Value, kYearLen);
}
void TMPEGAudio::SetComment(const std::string& Value) {
  FComment = CutUtf8(Value, kTitleLen);
}

// Depends on FHeader, which becomes "TAG" only when ReadFile finds a tag. A value given to
// SetArtist therefore does not show here until a tag has been read.
std::string TMPEGAudio::GetArtist() const {
  return FHeader == "TAG" ? FArtist : std::string("Unknown Artist");
}

std::string TMPEGAudio::GetTitle() const {
  return FHeader == "TAG" ? FTitle : std::string("Unknown Title");
}

int TMPEGAudio::SetFileName(const std::string& Value) {
  // The full path is kept whole: a path cut short could name another file
  // that a later WriteTag would then change.
  std::error_code Ec;
  // Made absolute so that a later change of the working directory cannot redirect it. Normalising
  // works on the text alone: /music/a/../b.mp3 becomes /music/b.mp3. If no absolute path can be
  // formed, the given one is kept.
  std::filesystem::path P(Value);
  if (!Value.empty()) {
    auto Abs = std::filesystem::absolute(P, Ec);
    if (!Ec)
      P = Abs.lexically_normal();
  }
  FFileName = P.string();
  // Without reading, the other fields still describe the previous file until ReadFile is called.
  if (!FReadOnSet)
    return 0;
  return ReadFile();
}

// Returns 0 when a frame was found and confirmed, otherwise -1. Everything from the previous file
// is cleared first, so no old value survives a failure.
int TMPEGAudio::ReadFile() {
  Reset();
  struct stat St {};
  if (!IsRegularFile(FFileName, &St)) {
    FTitle = CutUtf8("[not found: " + FFileName + "]", kTitleLen);
    return -1;
  }
  platform::Fd Fd(::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (Fd.Get() < 0)
    return -1;
  // Asks the open descriptor again, so size, date and attributes belong to the file actually
  // opened even if the name was replaced in between.
  if (::fstat(Fd.Get(), &St) != 0 || St.st_size <= 5)
    return -1;
  const std::int64_t Size = St.st_size;
  FFileLength = Size;
  FFileDateTime = PackedDateTime(St.st_mtime);
  FFileAttr = FileAttributes(FFileName, St);
  const bool HasTimeStamp = FFileDateTime != 0;

  TFileWindow Win(Fd.Get(), Size);
  std::int64_t Pos = 0;
  while (true) {
    Pos = Win.FindSync(Pos);
    // A limit of zero or less means the whole file is searched.
    if (Pos < 0 || (FSearchLimit > 0 && Pos > FSearchLimit))
      break;
    const std::uint8_t* P = Win.Get(Pos, 4);
    if (P == nullptr)
      break;
    const TMPEGHeader H = DecodeFrameHeader(BigEndian32(P), Size);
    if (!IsValidHeader(H, Size, HasTimeStamp)) {
      // Moves on by a single byte, since a real header may begin right inside a false one.
      ++Pos;
      continue;
    }
    TakeHeader(H);
    FFirstFrame = Pos;
    // Confirm by the header of the next frame.
    bool Confirmed = false;
    const std::int64_t Next = Pos + H.FrameLength;
    // Holds while the next frame would start inside the file, with two bytes of slack when
    // ErrorProtection is set. Peek still demands four whole bytes there, so a file with just one
    // frame is never confirmed. Frame at 0, length 417, size 1000: 583 is positive and offset 417
    // is checked.
    if (Size + 2 * (H.ErrorProtection ? 1 : 0) - (Pos + 4) - H.FrameLength + 4 > 0) {
      const std::uint8_t* N = Win.Peek(Next, 4);
      Confirmed = N != nullptr &&
                  IsValidHeader(DecodeFrameHeader(BigEndian32(N), Size), Size, HasTimeStamp);
    }
    if (!Confirmed) {
      ResetStream();
      ++Pos;
      continue;
    }

    // Xing header of a variable-rate stream, in the first frame's side-info gap.
    std::int64_t XingAt;
    // Four header bytes plus the side info, which is shorter for mono (mode 3) and for the lower
    // versions. A version 1 stereo frame at 1000 is searched at 1036.
    if (FVersion == 1)
      XingAt = FMode != 3 ? 36 : 21;
    else
      XingAt = FMode != 3 ? 21 : 13;
    XingAt += Pos;
    const std::uint8_t* X = Win.Peek(XingAt, 4);
    if (X != nullptr && std::memcmp(X, "Xing", 4) == 0) {
      FBitRate = -1;
      // Near the end of the file fewer than 116 bytes may be left. At least 8 are needed, the
      // flags and the frame count; bit 0 of the flags says that the count is present.
      const std::int64_t Rest = std::min<std::int64_t>(116, Size - (XingAt + 4));
      const std::uint8_t* V = Win.Peek(XingAt + 4, static_cast<std::size_t>(Rest));
      if (V != nullptr && Rest >= 8 && (BigEndian32(V) & 1) != 0) {
        // With 10000 frames of 1152 samples at 44100 Hz the duration is 261 seconds. The frame
        // length becomes an average: 4000000 bytes / 10000 frames = 400.
        const std::uint32_t Frames = BigEndian32(V + 4);
        FDuration =
            Clamp16(RoundHalfEven(std::uint64_t{H.SamplesPerFrame()} * Frames, FSampleRate));
        // A header claiming no frames keeps the first frame's length.
        if (Frames != 0)
          FFrameLength = Clamp16(static_cast<std::uint64_t>(Size) / Frames);
      }
    }

    if (Size > static_cast<std::int64_t>(kTagSize)) {
      const std::uint8_t* T = Win.Peek(Size - static_cast<std::int64_t>(kTagSize), kTagSize);
      if (T != nullptr && std::memcmp(T, "TAG", 3) == 0) {
        FHeader = "TAG";
        FTitle = TagText(T + 3, 30);
        FArtist = TagText(T + 33, 30);
        FAlbum = TagText(T + 63, 30);
        FComment = TagText(T + 97, 30);
        // Keeps all four characters, including spaces, unlike the fields that go through TagText.
        FYear = Latin1ToUtf8(std::string(reinterpret_cast<const char*>(T + 93), 4));
        FTrack = T[126];
        FGenre = T[127];
      } else if (T != nullptr) {
        // The last 128 bytes were read and are no tag, so the file name serves as title.
        FTitle = CutUtf8(std::filesystem::path(FFileName).filename().string(), kTitleLen);
      }
    }
    // A read error in the Xing or tag part fails the whole call, so half-read data is not reported
    // as success.
    if (Win.Failed())
      break;
    return 0;
  }
  if (Win.Failed()) {
    Reset();
    return -1;
  }
  // No frame was found. One past the file size cannot be a real offset, so it differs from a frame
  // at 0; length, date and attributes stay filled in.
  FFirstFrame = Size + 1;
  return -1;
}

// Cuts off one tag if there is one, and reads the file again. Returns 0 also when there was
// nothing to remove, -1 when the name is no regular file, and otherwise errno. The early error
// returns skip the new reading and leave the fields as they were.
int TMPEGAudio::RemoveTag() {
  if (!IsRegularFile(FFileName))
    return -1;
  int Rc = 0;
  {
    platform::Fd Fd(::open(FFileName.c_str(), O_RDWR | O_CLOEXEC));
    if (Fd.Get() < 0)
      return errno;
    struct stat St {};
    if (::fstat(Fd.Get(), &St) != 0)
      return errno;
    // The file must be longer than a tag, so one of exactly 128 bytes is never emptied.
    if (St.st_size > static_cast<off_t>(kTagSize)) {
      char Head[3];
      const off_t At = St.st_size - static_cast<off_t>(kTagSize);
      const ssize_t N = ::pread(Fd.Get(), Head, 3, At);
      if (N < 0)
        return errno;
      // The length is cut only after the three letters matched; a file of 1128 bytes with a tag
      // ends up with 1000.
      if (N == 3 && std::memcmp(Head, "TAG", 3) == 0 && ::ftruncate(Fd.Get(), At) != 0)
        return errno;
    }
    // Closed before ReadFile opens the file again, and an error that shows up only on closing is
    // still reported.
    if (Fd.Close() != 0)
      Rc = errno;
  }
  ReadFile();
  return Rc;
}

int TMPEGAudio::WriteTag() {
  if (!IsRegularFile(FFileName))
    return -1;
  // The zeros matter: they fill each field behind its text, and TagText stops at the first one.
  std::uint8_t Block[kTagSize] = {};
  std::memcpy(Block, "TAG", 3);
  // Cuts after the conversion, because the field width counts Latin-1 bytes. Text that fills its
  // field has no zero behind it.
  auto Put = [&Block](std::size_t At, const std::string& Utf8, std::size_t Max) {
    const std::string L = Utf8ToLatin1(Utf8);
    std::memcpy(Block + At, L.data(), std::min(L.size(), Max));
  };
  Put(3, FTitle, 30);
  Put(33, FArtist, 30);
  Put(63, FAlbum, 30);
  Put(93, FYear, 4);
  Put(97, FComment, 30);
  // Byte 126 is also the last of the 30 comment bytes, so the track must be stored after the
  // comment and replaces its final character.
  Block[126] = FTrack;
  Block[127] = FGenre;

  // The block must be complete by now: RemoveTag ends with ReadFile, which overwrites the fields
  // it was built from. Removing the old tag first also keeps a second one from piling up behind
  // it.
  int Rc = RemoveTag();
  if (Rc != 0)
    return Rc;
  {
    // Append mode places the block at the current end of the file, right where the old tag was cut
    // off.
    platform::Fd Fd(::open(FFileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (Fd.Get() < 0)
      return errno;
    std::size_t Done = 0;
    while (Done < kTagSize) {
      const ssize_t N = ::write(Fd.Get(), Block + Done, kTagSize - Done);
      if (N < 0) {
        if (errno == EINTR)
          continue;
        // The first error is the one returned; a later failure on closing does not replace it.
        Rc = errno;
        break;
      }
      Done += static_cast<std::size_t>(N);
    }
    if (Fd.Close() != 0 && Rc == 0)
      Rc = errno;
  }
  ReadFile();
  return Rc;
}

namespace {

// Accepts spaces around the number and one leading sign. Text that is no number and a number
// outside 0 to Max raise the same exception type with different messages. Empty text is 0 or an
// error, as EmptyIsZero says.
std::uint64_t ParseEditValue(const std::string& Text, std::uint64_t Max, bool EmptyIsZero) {
  std::size_t B = 0, E = Text.size();
  while (B < E && Text[B] == ' ')
    ++B;
  while (E > B && Text[E - 1] == ' ')
    --E;
  if (B == E && EmptyIsZero)
    return 0;
  std::size_t I = B;
  bool Negative = false;
  if (I < E && (Text[I] == '+' || Text[I] == '-'))
    Negative = Text[I++] == '-';
  if (I == E)
    throw EEditValueError("'" + Text + "' is not a valid integer value");
  std::uint64_t V = 0;
  bool Big = false;
  for (; I < E; ++I) {
    if (Text[I] < '0' || Text[I] > '9')
      throw EEditValueError("'" + Text + "' is not a valid integer value");
    // Stops adding digits once V is above a million, so it cannot overflow however long the text
    // is. The loop still runs to the end, so a long number with a letter in it is reported as
    // invalid, not as out of range. Max must stay below that bound.
    if (V > 1000000)
      Big = true;
    else
      V = V * 10 + static_cast<std::uint64_t>(Text[I] - '0');
  }
  // A minus sign is accepted only before zero: "-0" gives 0, "-5" is out of range.
  if (Big || V > Max || (Negative && V != 0))
    throw EEditValueError("Value out of range");
  return V;
}

} // namespace

// " 255 " gives 255; "256" and an empty text throw, so the cast cannot lose anything.
std::uint8_t EditByteValue(const std::string& Text) {
  return static_cast<std::uint8_t>(ParseEditValue(Text, 255, false));
}

// Unlike EditByteValue, takes an empty field as 0.
std::uint16_t EditWordValue(const std::string& Text) {
  return static_cast<std::uint16_t>(ParseEditValue(Text, 65535, true));
}

std::string EditValueText(unsigned Value) {
  return std::to_string(Value);
}

} // namespace brimla::formats
