// The wave I/O layer: parsing what users may pick, writing files other
// programs read, and keeping headers honest when writes fail or the RIFF
// size limit is reached.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "WaveFixtures.h"
#include "audio/MMWaveIO.h"
#include "support/TestSupport.h"

using namespace brimla::audio;
using namespace brimla::test;
using namespace brimla::test::wave;

namespace {

// Writes Bytes to in.wav in Dir and hands back ParseFile's result code, with the descriptor in D.
// The name is the same on each call, so a descriptor has to be read before the next Parse with the
// same Dir replaces its file.
int Parse(const std::string& Bytes, TWaveIODescPtr& D, TempDir& Dir) {
  std::string path = Dir.File("in.wav");
  WriteFileBytes(path, Bytes);
  return ParseFile(path, RIFF_FILE, D);
}

// Every data byte through the descriptor, the way playback reads it.
std::string ReadAll(TWaveIODesc& D) {
  // A parsed descriptor has to be reopened before its data can be read. EXPECT is used because an
  // ASSERT cannot return from a function that yields a string.
  EXPECT_EQ(ReopenFile(D), 0);
  std::string out;
  char buf[1000];
  int64_t n;
  // The end of the data and an error both stop the loop. A read that breaks off therefore shows up
  // in the callers as a result of the wrong length or content.
  while ((n = ReadData(D, buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<size_t>(n));
  }
  FinalizeFile(D);
  return out;
}

// Finds the index of a four-character id in kInfoIds, which is also its index in a descriptor's
// Info. An id that is not in the table gives kInfoSlots, which is no valid index, so callers that
// index with the result must pass known ids.
uint32_t Slot(const char* Id) {
  FOURCC id = mmioFOURCC(Id[0], Id[1], Id[2], Id[3]);
  for (uint32_t i = 0; i < kInfoSlots; ++i) {
    if (kInfoIds[i] == id) {
      return i;
    }
  }
  return kInfoSlots;
}

// The LIST size counts the four bytes of "INFO" and the entries with their own headers and pad
// bytes. One INAM entry of 6 bytes makes a body of 4 + 8 + 6 = 18 bytes.
std::string InfoList(const std::string& Entries) {
  return Chunk("LIST", "INFO" + Entries);
}

// One file image and what ParseFile must make of it. Refused files give just the first three
// fields, because no descriptor exists to compare. DataBytes is the length after rounding and
// clamping, not the one stored in the chunk.
struct TParseCase {
  const char* Name;
  std::string Bytes;
  int Rc;
  int64_t DataBytes = 0;
  uint16_t Bits = 0;
  uint16_t Align = 0;
  uint32_t Avg = 0;
  std::string Data = {}; // expected sample bytes when not empty
};

std::vector<TParseCase> ParseCases() {
  // The base format of many cases: 4-byte blocks and 32000 bytes a second, so the 400 bytes of
  // d400 are 100 samples.
  const std::string fmt16 = Chunk("fmt ", FmtBody(1, 2, 8000, 16));
  const std::string d400 = Pattern(400);
  const std::string d301 = Pattern(301, 2);
  // The length is given because a plain literal would end at its zero byte.
  const std::string inam = InfoList(Chunk("INAM", std::string("Title\0", 6)));
  std::vector<TParseCase> c;
  c.push_back({"fmt of 16 bytes", Riff(fmt16 + Chunk("data", d400)), 0, 400, 16, 4, 32000, d400});
  // A 14-byte body stops before the bits field. They follow from the block alignment: 4 bytes over
  // 2 channels is 2 bytes, or 16 bits.
  c.push_back({"fmt of 14 bytes: bits from the block alignment",
               Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 16, 14)) + Chunk("data", d400)), 0, 400, 16,
               4, 32000});
  c.push_back({"fmt of 18 bytes",
               Riff(Chunk("fmt ", FmtBody(1, 1, 11025, 8, 18)) + Chunk("data", d301)), 0, 301, 8, 1,
               11025, d301});
  // A block is 2 channels of 3 bytes. 601 bytes hold 100 blocks and one spare byte, which is
  // dropped.
  c.push_back({"extensible 24-bit, fmt of 40 bytes, data rounded to whole blocks",
               Riff(Chunk("fmt ", FmtBody(0xFFFE, 2, 48000, 24, 40)) + Chunk("data", Pattern(601))),
               0, 600, 24, 6, 288000});
  // The stored alignment of 3 and byte rate of 5 contradict the other fields. For PCM they are
  // recomputed: 2 * 16 / 8 = 4 and 4 * 8000 = 32000.
  c.push_back({"PCM fields repaired after rounding with the stored alignment",
               Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 16, 16, 3, 5)) + Chunk("data", d301)), 0, 300,
               16, 4, 32000});
  c.push_back({"8-bit mono, odd data with pad, INFO after",
               Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 8)) + Chunk("data", d301) + inam), 0, 301, 8,
               1, 8000, d301});
  // Here the LIST header starts at an odd offset, directly after the last sample. The data must
  // still end at 301 bytes instead of running on into the LIST.
  c.push_back({"odd data without its pad byte, INFO after",
               Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 8)) + Chunk("data", d301, false) + inam), 0,
               301, 8, 1, 8000, d301});
  // A recorder that died leaves zeros in both size fields. The 402 bytes up to the end of the file
  // hold 100 whole blocks, hence 400.
  c.push_back({"never finalised: RIFF and data sizes 0, data to the end in whole blocks",
               Riff(fmt16 + Chunk("data", Pattern(402), true, 0), "WAVE", 0), 0, 400, 16, 4,
               32000});
  // The data field claims 100 bytes, but what follows them is samples and not a chunk header, so
  // the data is taken to the end of the file.
  c.push_back({"stale data size followed by more samples",
               Riff(fmt16 + Chunk("data", d400, true, 100)), 0, 400, 16, 4, 32000, d400});
  c.push_back({"RIFF size beyond the file", Riff(fmt16 + Chunk("data", d400), "WAVE", 0x7FFFFFF0),
               0, 400, 16, 4, 32000, d400});
  c.push_back({"data size beyond the file", Riff(fmt16 + Chunk("data", d400, true, 1 << 30)), 0,
               400, 16, 4, 32000, d400});
  c.push_back({"data before fmt", Riff(Chunk("data", d400) + fmt16), 0, 400, 16, 4, 32000, d400});
  // JUNK (27 bytes) and LIST (4 + 9 = 13 bytes) are both odd, so the walk reaches fmt only if it
  // steps over their pad bytes.
  c.push_back({"other chunks and a LIST that is not INFO are skipped",
               Riff(Chunk("JUNK", Pattern(27)) + Chunk("LIST", "adtl" + Pattern(9)) + fmt16 +
                    Chunk("data", d400) + Chunk("cue ", Pattern(12))),
               0, 400, 16, 4, 32000, d400});
  c.push_back({"a second data chunk ends the scan",
               Riff(fmt16 + Chunk("data", d400) + Chunk("data", Pattern(800))), 0, 400, 16, 4,
               32000, d400});
  c.push_back({"a second fmt ends the scan, the first counts",
               Riff(fmt16 + Chunk("data", d400) + Chunk("fmt ", FmtBody(1, 1, 8000, 8))), 0, 400,
               16, 4, 32000, d400});
  c.push_back({"RIFF of form AVI", Riff(fmt16 + Chunk("data", d400), "AVI "), WIOERR_BADFILE});
  c.push_back({"zero-length file", "", WIOERR_BADFILE});
  // Ten bytes, two short of the RIFF header with its form. The explicit length keeps the zeros
  // inside the literal.
  c.push_back({"truncated RIFF header", std::string("RIFF\x20\0\0\0WA", 10), WIOERR_BADFILE});
  c.push_back({"RIFF without chunks", Riff(""), WIOERR_BADFILE});
  // The chunk claims 16 bytes and the file ends after 10, less than the shortest usable format of
  // 14. The RIFF header itself is sound, so the error is about the format and not the file.
  c.push_back({"fmt cut short by the end of the file",
               Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 16).substr(0, 10), false, 16)),
               WIOERR_BADFORMAT});
  c.push_back({"no data chunk", Riff(fmt16), WIOERR_NODATA});
  // A second fmt ends the scan here too, but no data was found by then, so the file is refused.
  // With the data ahead of it, as in the case above, the file is accepted.
  c.push_back(
      {"a second fmt before any data", Riff(fmt16 + fmt16 + Chunk("data", d400)), WIOERR_NODATA});
  // JUNK claims 5000 bytes, which swallows the real data chunk behind its 20. The walk does not
  // search inside it for another header.
  c.push_back({"a chunk past the RIFF end before data is cut and ends the walk",
               Riff(fmt16 + Chunk("JUNK", Pattern(20), true, 5000) + Chunk("data", d400)),
               WIOERR_NODATA});
  c.push_back({"no channels", Riff(Chunk("fmt ", FmtBody(1, 0, 8000, 16)) + Chunk("data", d400)),
               WIOERR_BADFORMAT});
  c.push_back({"sample rate 0", Riff(Chunk("fmt ", FmtBody(1, 2, 0, 16)) + Chunk("data", d400)),
               WIOERR_BADFORMAT});
  // With an alignment of 0 the bits cannot be derived as they are for the 14-byte format.
  c.push_back({"PCM of 0 bits and alignment 0",
               Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 0, 16, 0, 0)) + Chunk("data", d400)),
               WIOERR_BADFORMAT});
  // Lengths in samples are computed by dividing by the byte rate. PCM can have a missing rate
  // recomputed from its other fields, while a compressed format cannot.
  c.push_back({"compressed format without a byte rate",
               Riff(Chunk("fmt ", FmtBody(0x11, 1, 8000, 4, 20, 256, 0)) + Chunk("data", d400)),
               WIOERR_BADFORMAT});
  return c;
}

} // namespace

TEST(WaveIO, ParsesOrRefusesEveryKindOfFile) {
  TempDir dir;
  for (const TParseCase& c : ParseCases()) {
    SCOPED_TRACE(c.Name);
    // A new descriptor for each case, so the null check below cannot be met or spoilt by an
    // earlier result.
    TWaveIODescPtr d;
    ASSERT_EQ(Parse(c.Bytes, d, dir), c.Rc);
    if (c.Rc != 0) {
      EXPECT_EQ(d, nullptr);
      continue;
    }
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->DataBytes, c.DataBytes);
    EXPECT_EQ(d->Format->wBitsPerSample, c.Bits);
    EXPECT_EQ(d->Format->nBlockAlign, c.Align);
    EXPECT_EQ(d->Format->nAvgBytesPerSec, c.Avg);
    // Samples come from the byte rate, not the block size: 400 * 8000 / 32000 = 100, and 600 *
    // 48000 / 288000 = 100 for the 24-bit case.
    EXPECT_EQ(d->NumSamples, MulDivRound(c.DataBytes, d->Format->nSamplesPerSec, c.Avg));
    EXPECT_EQ(d->LastSample, d->NumSamples);
    std::string data = ReadAll(*d);
    EXPECT_EQ(static_cast<int64_t>(data.size()), c.DataBytes);
    if (!c.Data.empty()) {
      // Data may be longer than what the parser keeps, so only its first DataBytes bytes are
      // compared.
      EXPECT_EQ(data, c.Data.substr(0, static_cast<size_t>(c.DataBytes)));
    }
  }
}

TEST(WaveIO, ReadsInfoTextsAndDisplayEntries) {
  TempDir dir;
  // ITCH claims 400 bytes and has 4, so it must stay the last entry: anything behind it would
  // count as its text. For the same reason the list is the last chunk of the file.
  std::string info = InfoList(
      Chunk("INAM", std::string("Title\0", 6)) + Chunk("IART", "Artist") + // no terminating zero
      Chunk("IXYZ", std::string("unknown\0", 8)) + Chunk("ISFT", "odd", false) + // no pad byte
      Chunk("ICMT", std::string("one\0two", 7)) +
      Chunk("ITCH", "Tech", true, 400)); // past the list's end
  // A DISP body is a 4-byte type followed by its content. The bitmap body is 4 + 41 = 45 bytes, so
  // a pad byte follows it that must not end up in the entry.
  std::string disp = Chunk("DISP", LE32(CF_TEXT) + std::string("shown\0", 6)) +
                     Chunk("DISP", LE32(CF_DIB) + Pattern(41)) +
                     Chunk("DISP", LE32(3) + Pattern(8)) + Chunk("DISP", "ab");
  TWaveIODescPtr d;
  ASSERT_EQ(Parse(Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 16)) + Chunk("data", Pattern(400)) + disp +
                       info),
                  d, dir),
            0);
  EXPECT_EQ(d->Info[Slot("INAM")], "Title");
  EXPECT_EQ(d->Info[Slot("IART")], "Artist");
  EXPECT_EQ(d->Info[Slot("ICMT")], "one");
  EXPECT_EQ(d->Info[Slot("ITCH")], "Tech");
  EXPECT_EQ(d->Info[Slot("ISFT")], "odd");
  int filled = 0;
  for (const auto& t : d->Info) {
    filled += !t.empty();
  }
  // Five of the six entries have a slot. The count shows that the text of IXYZ was not put into
  // some other one.
  EXPECT_EQ(filled, 5);
  ASSERT_EQ(d->Disp.size(), 3u); // the 2-byte one holds no type
  EXPECT_EQ(d->Disp[0].Type, CF_TEXT);
  EXPECT_EQ(d->Disp[1].Type, CF_DIB);
  EXPECT_EQ(std::string(d->Disp[1].Data.begin(), d->Disp[1].Data.end()), Pattern(41));
  EXPECT_EQ(d->Disp[2].Type, 3u);
}

TEST(WaveIO, RefusesWhatIsNoRegularReadableFile) {
  TempDir dir;
  TWaveIODescPtr d;
  EXPECT_EQ(ParseFile(dir.Path(), RIFF_FILE, d), WIOERR_FILEERROR);
  EXPECT_EQ(ParseFile(dir.File("missing.wav"), RIFF_FILE, d), WIOERR_FILEERROR);
  // A FIFO without a writer must neither block nor be read.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(ParseFile(dir.File("fifo"), RIFF_FILE, d), WIOERR_FILEERROR);
  std::string locked = dir.File("locked.wav");
  WriteFileBytes(locked, Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 16)) + Chunk("data", "abcd")));
  chmod(locked.c_str(), 0);
  // The superuser reads it all the same.
  EXPECT_EQ(ParseFile(locked, RIFF_FILE, d), geteuid() == 0 ? 0 : WIOERR_FILEERROR);
  EXPECT_FALSE(wioIsValidPath(dir.File("no/such/folder.wav")));
  // A path ending in a slash names a folder, so no file can be created under it.
  EXPECT_FALSE(wioIsValidPath(dir.Path() + "/"));
  EXPECT_TRUE(wioIsValidPath(dir.File("new.wav")));
  EXPECT_FALSE(wioFileExists(dir.Path()));
}

TEST(WaveIO, WritesFactForEveryFormatAndKeepsCodecBytes) {
  TempDir dir;
  // IMA ADPCM, mono: 256-byte blocks of 505 samples, two codec bytes.
  std::string fmt = FmtBody(0x11, 1, 8000, 4, 20, 256, 4055);
  // The two codec bytes are little-endian: F9 01 reads as 0x01F9, which is 505.
  fmt[18] = 0xF9;
  fmt[19] = 0x01;
  // The string must hold the 18 fixed bytes and the codec bytes counted in its last fixed field,
  // here 20 in all, because the format is read straight from its memory.
  TWaveIODescPtr d = NewDescriptor(reinterpret_cast<const WAVEFORMATEX*>(fmt.data()));
  std::string path = dir.File("adpcm.wav");
  ASSERT_EQ(CreateFile(*d, path), 0);
  std::string data = Pattern(2 * 256);
  ASSERT_EQ(WriteData(*d, data.data(), static_cast<int64_t>(data.size())), 512);
  ASSERT_EQ(FinalizeFile(*d), 0);
  std::string f = ReadFileBytes(path);
  EXPECT_EQ(f.substr(12, 8), "fmt " + LE32(20));
  EXPECT_EQ(f.substr(20, 20), fmt);
  EXPECT_EQ(f.substr(40, 8), "data" + LE32(512));
  EXPECT_EQ(f.substr(48, 512), data);
  EXPECT_EQ(f.substr(560, 8), "fact" + LE32(4));
  // 512 * 8000 / 4055 rounds to 1010, the samples of two blocks of 505.
  EXPECT_EQ(U32At(f, 568), static_cast<uint32_t>(MulDivRound(512, 8000, 4055)));
  EXPECT_EQ(f.size(), 572u);
  EXPECT_EQ(U32At(f, 4), f.size() - 8);
}

// A file picked up again for writing keeps its INFO texts and its text and
// bitmap display entries; the trailer is written anew after the data.
TEST(WaveIO, ReopenedFileKeepsInfoAndDisplayEntries) {
  TempDir dir;
  std::string path = dir.File("tagged.wav");
  std::string dib = Pattern(41, 7);
  WriteFileBytes(path,
                 Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 8)) + Chunk("data", Pattern(301)) +
                      Chunk("fact", LE32(301)) +
                      Chunk("DISP", LE32(CF_TEXT) + std::string("shown\0junk", 10)) +
                      Chunk("DISP", LE32(3) + Pattern(8)) + Chunk("DISP", LE32(CF_DIB) + dib) +
                      InfoList(Chunk("IART", "Artist") + Chunk("INAM", "Name!"))));
  TWaveIODescPtr d;
  ASSERT_EQ(ParseFile(path, RIFF_FILE, d), 0);
  // The position is set before reopening, which seeks to it, so the next write starts there and
  // not at the end of the old data.
  d->Position = 301;
  ASSERT_EQ(ReopenFile(*d), 0);
  EXPECT_EQ(d->Position, 300); // seeking clamps to the last sample
  // Writing starts at byte 300 and replaces the old last sample, so the data grows to 300 + 99 =
  // 399 bytes.
  std::string more = Pattern(99, 3);
  ASSERT_EQ(WriteData(*d, more.data(), 99), 99);
  ASSERT_EQ(FinalizeFile(*d), 0);

  std::string f = ReadFileBytes(path);
  std::string expectedData = Pattern(301).substr(0, 300) + more; // 399 bytes, odd
  // What the new trailer must look like: fact counts the new length, the display text ends at its
  // first zero, the entry of type 3 is gone, and the INFO texts have gained a terminating zero.
  // Chunk adds the pad bytes after the odd bodies, such as the data.
  std::string tail = Chunk("data", expectedData) + Chunk("fact", LE32(399)) +
                     Chunk("DISP", LE32(CF_TEXT) + std::string("shown\0", 6)) +
                     Chunk("DISP", LE32(CF_DIB) + dib) +
                     InfoList(Chunk("IART", std::string("Artist\0", 7)) +
                              Chunk("INAM", std::string("Name!\0", 6)));
  EXPECT_EQ(f, Riff(Chunk("fmt ", FmtBody(1, 1, 8000, 8)) + tail));

  TWaveIODescPtr again;
  ASSERT_EQ(ParseFile(path, RIFF_FILE, again), 0);
  EXPECT_EQ(again->DataBytes, 399);
  EXPECT_EQ(again->Info[Slot("INAM")], "Name!");
  if (HaveProgram("soxi")) {
    std::string out;
    ASSERT_EQ(RunShell("soxi -s '" + path + "'", &out), 0);
    EXPECT_EQ(std::stoll(out), 399);
  }
}

// Files past 4 GiB carry sizes that cannot be right; the data then runs to
// the end of the file. The file is sparse: only its ends hold bytes.
TEST(WaveIO, ReadsFilesPastFourGiBToTheirEnd) {
  TempDir dir;
  // 4000 bytes more than 32 bits can count, so the low half of the size alone reads as a plausible
  // 4000.
  const int64_t dataBytes = (int64_t{1} << 32) + 4000;
  const std::string head = Pattern(4000, 5), tailBytes = Pattern(4000, 6);
  for (uint32_t dataField : {static_cast<uint32_t>(dataBytes), 0xFFFFFFFFu, 0u}) {
    SCOPED_TRACE(dataField);
    std::string path = dir.File("big.wav");
    // The RIFF size is cut to 32 bits as well and becomes 4036. The 36 bytes are the form, the fmt
    // chunk and the data header.
    std::string header = Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 16)) + "data" + LE32(dataField),
                              "WAVE", static_cast<uint32_t>(36 + dataBytes));
    ASSERT_EQ(header.size(), 44u);
    WriteFileBytes(path, header + head);
    // Extending the file this way leaves a hole that reads as zeros and takes almost no disk
    // space.
    ASSERT_EQ(truncate(path.c_str(), 44 + dataBytes), 0);
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, tailBytes.data(), tailBytes.size(), 44 + dataBytes - 4000), 4000);
    close(fd);

    TWaveIODescPtr d;
    ASSERT_EQ(ParseFile(path, RIFF_FILE, d), 0);
    EXPECT_EQ(d->DataBytes, dataBytes);
    EXPECT_EQ(d->NumSamples, dataBytes / 4);
    ASSERT_EQ(ReopenFile(*d), 0);
    std::string buf(8000, 'x');
    EXPECT_EQ(ReadData(*d, buf.data(), 4000), 4000);
    EXPECT_EQ(buf.substr(0, 4000), head);
    // The last 1000 samples start exactly 4 GiB into the data. An offset cut to 32 bits would be 0
    // there and would fetch the head, which has a different pattern.
    ASSERT_EQ(Seek(*d, d->NumSamples - 1000), 0);
    EXPECT_EQ(d->BytesLeft, 4000);
    EXPECT_EQ(ReadData(*d, buf.data(), 8000), 4000);
    EXPECT_EQ(buf.substr(0, 4000), tailBytes);
    // Writing into it would need sizes a RIFF header cannot hold.
    EXPECT_EQ(WriteData(*d, buf.data(), 4), 0);
    FinalizeFile(*d);
    unlink(path.c_str());
  }
}

// A disk that fills half-way through a buffer flush: the header may only
// claim the whole blocks that reached the file.
TEST(WaveIO, FailedWriteNeverLeavesAHeaderClaimingMissingData) {
  TempDir dir;
  std::string path = dir.File("cut.wav");
  WAVEFORMATEX fmt = Pcm(16, 2, 44100);
  TWaveIODescPtr d = NewDescriptor(&fmt);
  ASSERT_EQ(CreateFile(*d, path), 0);
  // With 32 KiB gathered before each write to disk, WriteData can accept a buffer whose bytes are
  // lost later. The test needs that gap between accepted and stored data.
  ASSERT_EQ(SetIOBuffer(*d, 32768), 0);

  // The file-size limit makes writes beyond 100003 bytes fail part-way.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // By default this signal ends the process. When it is ignored, the write past the limit fails
  // with an error instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, so the process may raise it again afterwards.
  small.rlim_cur = 100003;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string data = Pattern(8096 * 20, 9);
  int accepted = 0;
  for (int i = 0; i < 20; ++i) {
    if (WriteData(*d, data.data() + i * 8096, 8096) != 8096) {
      break;
    }
    ++accepted;
  }
  // Finalising still runs under the limit, so the lost bytes cannot be written after all and the
  // header has to be corrected to what is on disk.
  int rc = FinalizeFile(*d);
  // Both settings hold for the whole process, so they are put back before the checks, ahead of any
  // other file being written.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_GT(accepted * 8096, 100003); // buffered writes were taken, then lost
  EXPECT_LT(accepted, 20);
  EXPECT_NE(rc, 0);
  std::string f = ReadFileBytes(path);
  ASSERT_GE(f.size(), 46u);
  uint32_t dataField = U32At(f, 42);
  EXPECT_EQ(U32At(f, 4) + 8, f.size());
  EXPECT_LE(46 + dataField, f.size());
  EXPECT_EQ(dataField % 4, 0u);
  // The header takes 46 bytes, leaving 99957 for data. That is 24989 whole blocks, or 99956 bytes;
  // the last odd byte is not claimed.
  EXPECT_EQ(dataField, (100003 - 46) / 4 * 4);
  EXPECT_EQ(f.substr(46, dataField), data.substr(0, dataField));
  TWaveIODescPtr again;
  ASSERT_EQ(ParseFile(path, RIFF_FILE, again), 0);
  EXPECT_EQ(again->DataBytes, dataField);
}

// Reaching what a RIFF header can describe ends the writing with room left
// for the trailer; the finished file is valid and within the limit.
TEST(WaveIO, WritingStopsShortOfTheRiffLimit) {
  TempDir dir;
  std::string path = dir.File("limit.wav");
  // The long texts make a trailer of more than 900 bytes, so a limit check that forgot to reserve
  // room for it would overshoot.
  WriteFileBytes(path, Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 16)) + Chunk("data", Pattern(400)) +
                            InfoList(Chunk("INAM", std::string(300, 'n')) +
                                     Chunk("ICMT", std::string(501, 'c'))) +
                            Chunk("DISP", LE32(CF_TEXT) + std::string(99, 't'))));
  const int64_t limit = 20000;
  wioSetFileSizeLimit(limit);
  TWaveIODescPtr d;
  ASSERT_EQ(ParseFile(path, RIFF_FILE, d), 0);
  // The last of the 100 samples. Writing starts at byte 99 * 4 = 396 and replaces that block.
  d->Position = 99;
  ASSERT_EQ(ReopenFile(*d), 0);
  std::string block = Pattern(1000, 4);
  int64_t written = 0;
  int64_t n;
  // Header, kept data and trailer need about 1400 of the 20000 bytes, so 18 blocks fit and the
  // 19th is refused whole.
  while ((n = WriteData(*d, block.data(), 1000)) > 0) {
    written += n;
  }
  // Zero means there was no room left, as opposed to a negative error.
  EXPECT_EQ(n, 0);
  ASSERT_EQ(FinalizeFile(*d), 0);
  wioSetFileSizeLimit(0);

  std::string f = ReadFileBytes(path);
  EXPECT_LE(static_cast<int64_t>(f.size()), limit);
  EXPECT_GT(static_cast<int64_t>(f.size()), limit - 1000 - 16); // the next block did not fit
  EXPECT_EQ(U32At(f, 4) + 8, f.size());
  TWaveIODescPtr again;
  ASSERT_EQ(ParseFile(path, RIFF_FILE, again), 0);
  EXPECT_EQ(again->DataBytes, 396 + written);
  EXPECT_EQ(again->Info[Slot("ICMT")], std::string(501, 'c'));
  ASSERT_EQ(again->Disp.size(), 1u);
}

TEST(WaveIO, UpdateSizesMakesTheOpenFileReadable) {
  TempDir dir;
  std::string path = dir.File("growing.wav");
  WAVEFORMATEX fmt = Pcm(16, 1, 8000);
  TWaveIODescPtr d = NewDescriptor(&fmt);
  ASSERT_EQ(CreateFile(*d, path), 0);
  std::string data = Pattern(16000, 8);
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(WriteData(*d, data.data(), 16000), 16000);
    // The parser below reads the file from disk by its path, so buffered samples must have been
    // written out as well as the two size fields.
    ASSERT_EQ(UpdateSizes(*d), 0);
    TWaveIODescPtr now;
    ASSERT_EQ(ParseFile(path, RIFF_FILE, now), 0);
    // The second round also shows that writing went on behind the samples after the header had
    // been updated, and not from the header's position.
    EXPECT_EQ(now->DataBytes, 16000 * round);
    std::string f = ReadFileBytes(path);
    EXPECT_EQ(U32At(f, 4) + 8, f.size());
    EXPECT_EQ(U32At(f, 42), 16000u * round);
  }
  EXPECT_EQ(FinalizeFile(*d), 0);
}

// sox as the other writer: what it writes parses with its format, length
// and samples.
TEST(WaveIO, ReadsWhatSoxWrites) {
  if (!HaveProgram("sox")) {
    GTEST_SKIP() << "sox is not installed";
  }
  struct TSoxCase {
    int Bits, Channels, Rate;
    const char* Comment;
  };
  // At 0.37 seconds the odd rates give no whole number of samples (7999 * 0.37 = 2959.63), so the
  // expected length is asked from soxi instead of computed.
  const TSoxCase cases[] = {{16, 2, 44100, nullptr},
                            {8, 1, 22050, "recorded by sox"},
                            {16, 1, 11111, "odd rate"},
                            {8, 2, 7999, nullptr},
                            {24, 2, 48000, nullptr}};
  TempDir dir;
  for (const TSoxCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Bits) + "/" + std::to_string(c.Channels) + "/" +
                 std::to_string(c.Rate));
    std::string wav = dir.File("sox.wav"), raw = dir.File("sox.raw");
    // The second sox call unpacks the finished file into bare samples, which serve as the
    // reference for ReadAll. Joined by &&, a failure of either call fails the command.
    std::string cmd = "sox -n -r " + std::to_string(c.Rate) + " -c " + std::to_string(c.Channels) +
                      " -b " + std::to_string(c.Bits) +
                      (c.Comment ? std::string(" --comment '") + c.Comment + "'" : "") + " '" +
                      wav + "' synth 0.37 sine 300-900 && sox '" + wav + "' -t raw '" + raw + "'";
    ASSERT_EQ(RunShell(cmd), 0);
    if (c.Comment) {
      // sox neither writes nor reads WAVE comments; other programs keep them
      // in a LIST/INFO chunk after the data, where sox must still find its data.
      std::string f =
          ReadFileBytes(wav) + InfoList(Chunk("ICMT", c.Comment + std::string(1, '\0')));
      // The first 12 bytes hold a RIFF size that does not count the added LIST, so they are
      // dropped and Riff writes the header anew.
      WriteFileBytes(wav, Riff(f.substr(12), "WAVE"));
    }
    TWaveIODescPtr d;
    ASSERT_EQ(ParseFile(wav, RIFF_FILE, d), 0);
    EXPECT_EQ(d->Format->wBitsPerSample, c.Bits);
    EXPECT_EQ(d->Format->nChannels, c.Channels);
    EXPECT_EQ(d->Format->nSamplesPerSec, static_cast<uint32_t>(c.Rate));
    std::string out;
    ASSERT_EQ(RunShell("soxi -s '" + wav + "'", &out), 0);
    EXPECT_EQ(d->NumSamples, std::stoll(out));
    if (c.Comment) {
      EXPECT_EQ(d->Info[Slot("ICMT")], c.Comment);
    }
    // Without format options sox keeps the sample size and encoding of the wave file, so the two
    // can be compared byte for byte.
    EXPECT_EQ(ReadAll(*d), ReadFileBytes(raw));
  }
}
