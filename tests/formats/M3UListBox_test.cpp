// The track list model and its extended M3U playlist.
#include "formats/M3UListBox.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace brimla::formats;
using brimla::test::ReadFileBytes;
using brimla::test::TempDir;
using brimla::test::WriteFileBytes;

namespace {

// An entry that differs from an empty one in its file name alone, enough to tell which entry
// belongs to which line.
TM3UData Entry(const std::string& FName) {
  return TM3UData("", "", "", "", false, "", "", "", "", FName, false);
}

// Plain copies of what one loaded track holds, so the results outlive the box they came from.
struct TLoaded {
  std::string Line, Artist, Album, Year, FName;
  bool Played;
};

// Puts the bytes through a real file and a new box, then flattens each track into a TLoaded. It
// also checks on each load that the box has as many lines as entries.
std::vector<TLoaded> Load(const TempDir& Dir, const std::string& Bytes) {
  const std::string File = Dir.File("in.m3u");
  WriteFileBytes(File, Bytes);
  TM3uListBox Box;
  Box.LoadFromFile(File);
  std::vector<TLoaded> Out;
  for (int I = 0; I < Box.Count(); ++I) {
    const TM3UData& E = *Box.Data(I);
    Out.push_back({Box.Strings(I), E.Artist(), E.Album(), E.Year(), E.FName(), E.Played()});
  }
  EXPECT_EQ(static_cast<int>(Box.Lines().size()), Box.Count());
  return Out;
}

} // namespace

TEST(M3uListBox, LinesAndEntriesMoveTogether) {
  TM3uListBox Box;
  std::vector<std::string> Log;
  // Makes one handler per prefix: "-" for the notice before a change, "+" for the one after it.
  // Both append to the same Log, so the order between them is tested too.
  auto Record = [&Log](const char* When) {
    return [&Log, When](const TListChange& C) {
      // Indexed by the numeric value of the kind, so the texts must stay in the order of the TKind
      // values.
      static const char* Kinds[] = {"ins", "rem", "chg", "reset"};
      Log.push_back(std::string(When) + Kinds[static_cast<int>(C.Kind)] + std::to_string(C.First) +
                    std::to_string(C.Last));
    };
  };
  Box.OnChanging = Record("-");
  Box.OnChanged = Record("+");

  TM3UData Mine = Entry("/a.wav");
  Box.Add("/a.wav", Mine);
  Mine.SetFName("/changed.wav");
  EXPECT_EQ(Box.Data(0)->FName(), "/a.wav") << "the box holds its own copy";
  Box.Add("/B.wav", Entry("/B.wav"));
  Box.Add("/c.wav", Entry("/c.wav"));
  // This line equals "/B.wav" but for case, and its entry carries "/b2.wav". After the Remove
  // below, that name tells which of the two is left.
  Box.Add("/b.wav", Entry("/b2.wav"));
  ASSERT_EQ(Box.Count(), 4);
  Box.SetItemIndex(2);

  Box.Remove("/b.WAV"); // the first line that matches, ignoring case
  ASSERT_EQ(Box.Count(), 3);
  EXPECT_EQ(Box.Strings(1), "/c.wav");
  EXPECT_EQ(Box.Data(1)->FName(), "/c.wav");
  EXPECT_EQ(Box.Data(2)->FName(), "/b2.wav");
  EXPECT_EQ(Box.ItemIndex(), 1) << "the current line follows its track";
  // No matching line, an index equal to the count and a negative index all change nothing. They
  // send no notice either, as the log at the end shows.
  Box.Remove("/none.wav");
  Box.Delete(3);
  Box.Delete(-1);
  EXPECT_EQ(Box.Count(), 3);
  // Deletes the current line itself, so there is no track to follow and the index becomes -1.
  Box.Delete(1);
  EXPECT_EQ(Box.ItemIndex(), -1);
  EXPECT_EQ(Box.Data(1)->FName(), "/b2.wav");
  EXPECT_EQ(Box.Data(5), nullptr);
  Box.SetStrings(0, "/renamed.wav");
  EXPECT_EQ(Box.Strings(0), "/renamed.wav");
  Box.Clear();
  EXPECT_EQ(Box.Count(), 0);
  // Deleting or removing from an empty box is allowed and silent: the log ends with the reset from
  // Clear.
  Box.Delete(0);
  Box.Remove("/a.wav");

  // Each change gives a pair, "-" before and "+" after, with its first and last line. The two
  // "rem11" pairs are the Remove of "/B.wav" and the later Delete(1). Clear reports 0 to -1, an
  // empty range.
  const std::vector<std::string> Want = {
      "-ins00", "+ins00", "-ins11", "+ins11", "-ins22", "+ins22", "-ins33",    "+ins33",
      "-rem11", "+rem11", "-rem11", "+rem11", "-chg00", "+chg00", "-reset0-1", "+reset0-1"};
  EXPECT_EQ(Log, Want);
}

TEST(M3uListBox, WritesTheDialectExactly) {
  TempDir Dir;
  TM3uListBox Box;
  // As the shell adds a recorded file with the LAME encoder chosen.
  Box.Add("/rec/track01.wav", TM3UData("", "", "", "", false, "", "44100 Hz - Stereo - 128 kbps",
                                       "Lame MP3 Encoder", "", "/rec/track01.wav", false));
  // The year "0" is the special value here: it leaves the Year line out, while an empty year
  // writes "#EXTINF:Year=".
  TM3UData All("Art", "Alb", "/out", "", true, "0", "F", "Enc", "Rock", "/p/n.wav", true);
  All.SetComment("not written");
  // The line has a leading space that the file name lacks, which shows that the two are stored and
  // written independently.
  Box.Add(" /p/n.wav", All);
  Box.Add("/e.wav", TM3UData());
  const std::string File = Dir.File("list.m3u");
  Box.SaveToFile(File);
  // The key lines come before the track they describe, and empty texts other than the year get no
  // line. Both flags are written for each track. "Foramt" is the spelling of the format key in the
  // file, so changing it here would break existing playlists.
  EXPECT_EQ(ReadFileBytes(File), "#EXTINF:Name=track01.wav\r\n"
                                 "#EXTINF:Year=\r\n"
                                 "#EXTINF:Foramt=44100 Hz - Stereo - 128 kbps\r\n"
                                 "#EXTINF:Encoder=Lame MP3 Encoder\r\n"
                                 "#EXTINF:FName=/rec/track01.wav\r\n"
                                 "#EXTINF:RelativePath=0\r\n"
                                 "#EXTINF:Played=0\r\n"
                                 "/rec/track01.wav\r\n"
                                 "#EXTINF:Artist=Art\r\n"
                                 "#EXTINF:Album=Alb\r\n"
                                 "#EXTINF:Path=/out\r\n"
                                 "#EXTINF:Name=n.wav\r\n"
                                 "#EXTINF:Foramt=F\r\n"
                                 "#EXTINF:Encoder=Enc\r\n"
                                 "#EXTINF:Genre=Rock\r\n"
                                 "#EXTINF:FName=/p/n.wav\r\n"
                                 "#EXTINF:RelativePath=1\r\n"
                                 "#EXTINF:Played=1\r\n"
                                 " /p/n.wav\r\n"
                                 "#EXTINF:Year=\r\n"
                                 "#EXTINF:RelativePath=0\r\n"
                                 "#EXTINF:Played=0\r\n"
                                 "/e.wav\r\n");

  // Both ends of the range count, so 1, 1 writes one entry. The first 21 characters are the 20 of
  // the artist line with its line end and the "#" of the next, which proves the file was replaced
  // and not added to.
  Box.SaveRangeToFile(File, 1, 1);
  EXPECT_EQ(ReadFileBytes(File).substr(0, 21), "#EXTINF:Artist=Art\r\n#");
  Box.SaveRangeToFile(File, 2, 10); // past the end: stops after the last entry
  EXPECT_EQ(ReadFileBytes(File), "#EXTINF:Year=\r\n#EXTINF:RelativePath=0\r\n#EXTINF:Played=0\r\n"
                                 "/e.wav\r\n");
  // A file that cannot be created raises an exception, unlike a missing file on loading, which
  // just gives an empty list.
  EXPECT_THROW(Box.SaveToFile(Dir.File("no/such/folder/x.m3u")), EFCreateError);
}

TEST(M3uListBox, RoundTripRestoresTheStoredFields) {
  TempDir Dir;
  const std::string File = Dir.File("rt.m3u");
  TM3uListBox Box;
  TM3UData A("Ärtist", "Album", "/out dir", "", true, "1999", "48000 Hz - Mono - 64 kbps",
             "Blade MP3 Encoder", "Jazz", "/rec/a b.wav", false);
  // The flags are the reverse of those in A, so a reader that swaps Played and RelativePath fails
  // on both entries. The empty file name must also stay empty and not be filled from the line.
  TM3UData B("", "", "", "", false, "0", "", "", "", "", true);
  for (TM3UData* E : {&A, &B}) {
    E->SetComment("gone");
    EncoderSettings S{};
    S.dwBitrate = 320;
    E->SetSettings(S);
  }
  Box.Add("/rec/a b.wav", A);
  Box.Add("/rec/b.wav", B);
  Box.SaveToFile(File);

  TM3uListBox Back;
  // An entry already in the box must be gone after the load: the count below is 2, not 3.
  Back.Add("/old.wav", TM3UData());
  Back.LoadFromFile(File);
  ASSERT_EQ(Back.Count(), 2);
  for (int I = 0; I < 2; ++I) {
    const TM3UData& X = *Box.Data(I);
    const TM3UData& Y = *Back.Data(I);
    EXPECT_EQ(Back.Strings(I), Box.Strings(I));
    EXPECT_EQ(Y.Artist(), X.Artist());
    EXPECT_EQ(Y.Album(), X.Album());
    EXPECT_EQ(Y.Path(), X.Path());
    EXPECT_EQ(Y.FName(), X.FName());
    // "0" writes no Year line, so it comes back as an empty text. This is the one stored field
    // that does not survive the round trip unchanged.
    EXPECT_EQ(Y.Year(), X.Year() == "0" ? "" : X.Year());
    EXPECT_EQ(Y.Format(), X.Format());
    EXPECT_EQ(Y.Encoder(), X.Encoder());
    EXPECT_EQ(Y.Genre(), X.Genre());
    EXPECT_EQ(Y.RelativePath(), X.RelativePath());
    EXPECT_EQ(Y.Played(), X.Played());
    // Comment and settings have no key in the file, so the loaded entries hold their empty
    // defaults although both were set before saving.
    EXPECT_EQ(Y.Comment(), "");
    EncoderSettings S{};
    Y.GetSettings(S);
    EXPECT_EQ(S.dwBitrate, 0u);
  }

  // Saving an empty box leaves the file as it was.
  Back.Clear();
  // The load that follows still finds two tracks, so the save neither emptied nor removed the
  // file.
  Back.SaveToFile(File);
  Back.LoadFromFile(File);
  EXPECT_EQ(Back.Count(), 2);
}

// Key lines gather values for the next track line. That line takes the texts and clears them for
// the following track, whereas the two flags keep their value until another flag line changes
// them.
TEST(M3uListBox, ReadingRules) {
  TempDir Dir;
  struct Case {
    const char* Name;
    std::string Bytes;
    std::vector<TLoaded> Want;
  };
  // The wanted values stand in the order of TLoaded: line, artist, album, year, file name, played.
  // In "binary bytes" the explicit length of 11 keeps the zero bytes. Its first line has "#" in
  // third place and is a track, while the second starts with "#" and is dropped.
  const std::vector<Case> Cases = {
      {"lower-case key",
       "#extinf:artist=abba\r\n/x.wav\r\n",
       {{"/x.wav", "abba", "", "", "", false}}},
      {"#EXT alone empties the artist",
       "#EXTINF:Artist=A\r\n#EXT\r\n/x.wav\r\n",
       {{"/x.wav", "", "", "", "", false}}},
      {"second album wins",
       "#EXTINF:Album=1\r\n#EXTINF:Album=2\r\n/x.wav\r\n",
       {{"/x.wav", "", "2", "", "", false}}},
      {"leading space kept", " /x.wav\r\n", {{" /x.wav", "", "", "", "", false}}},
      {"trailing key lines dropped",
       "/x.wav\r\n#EXTINF:Artist=A\r\n",
       {{"/x.wav", "", "", "", "", false}}},
      {"flags carry over, texts do not",
       "#EXTINF:Played=1\r\n#EXTINF:Artist=A\r\n/x.wav\r\n/y.wav\r\n#EXTINF:Played=0\r\n/z.wav\r\n",
       {{"/x.wav", "A", "", "", "", true},
        {"/y.wav", "", "", "", "", true},
        {"/z.wav", "", "", "", "", false}}},
      {"flag lines are case-sensitive",
       "#extinf:played=1\r\n#EXTINF:Played=1 \r\n/x.wav\r\n",
       {{"/x.wav", "", "", "", "", false}}},
      {"Format spelt right is ignored, Name alone gives no file name",
       "#EXTINF:Format=F\r\n#EXTINF:Name=n.wav\r\n#EXTINF:Year=1990\r\n/x.wav\r\n",
       {{"/x.wav", "", "", "1990", "", false}}},
      {"standard M3U lines do nothing",
       "#EXTM3U\r\n#EXTINF:123,Artist - Title\r\n/x.wav\r\nbare.mp3\r\n",
       {{"/x.wav", "", "", "", "", false}, {"bare.mp3", "", "", "", "", false}}},
      // Empty lines used to end the load; the tracks behind them are kept.
      {"empty lines skipped",
       "/x.wav\r\n\r\n\r\n#EXTINF:FName=/y.wav\r\n/y.wav\r\n",
       {{"/x.wav", "", "", "", "", false}, {"/y.wav", "", "", "", "/y.wav", false}}},
      {"LF, CR and no final line end",
       "#EXTINF:Artist=A\n/x.wav\r#EXTINF:Album=B\r/y.wav\n\n/z.wav",
       {{"/x.wav", "A", "", "", "", false},
        {"/y.wav", "", "B", "", "", false},
        {"/z.wav", "", "", "", "", false}}},
      {"binary bytes",
       std::string("\x00\xFF#\x01\r\n#\x00\r\n\x80", 11),
       {{std::string("\x00\xFF#\x01", 4), "", "", "", "", false}, {"\x80", "", "", "", "", false}}},
      {"nothing", "", {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto Got = Load(Dir, C.Bytes);
    // Stops before the loop below could index past the end of the shorter list.
    ASSERT_EQ(Got.size(), C.Want.size());
    for (std::size_t I = 0; I < Got.size(); ++I) {
      EXPECT_EQ(Got[I].Line, C.Want[I].Line);
      EXPECT_EQ(Got[I].Artist, C.Want[I].Artist);
      EXPECT_EQ(Got[I].Album, C.Want[I].Album);
      EXPECT_EQ(Got[I].Year, C.Want[I].Year);
      EXPECT_EQ(Got[I].FName, C.Want[I].FName);
      EXPECT_EQ(Got[I].Played, C.Want[I].Played);
    }
  }
}

TEST(M3uListBox, MissingFileAndHugeLine) {
  TempDir Dir;
  TM3uListBox Box;
  Box.Add("/x.wav", TM3UData());
  int Resets = 0;
  // Set after the Add above, so the count covers just the load. The comparison adds 1 for a reset
  // and 0 for any other kind.
  Box.OnChanged = [&Resets](const TListChange& C) {
    Resets += C.Kind == TListChange::TKind::Reset;
  };
  Box.LoadFromFile(Dir.File("missing.m3u"));
  // A missing file raises nothing, but the old entry is gone all the same.
  EXPECT_EQ(Box.Count(), 0);
  EXPECT_EQ(Resets, 1) << "one notice for a whole load";

  // A 100 MB line without a line end, between two ordinary tracks.
  const std::size_t Big = 100u << 20;
  std::string Bytes = "/a.wav\r\n#EXTINF:Artist=";
  Bytes.append(Big, 'x');
  // The last track has no line end, so the reader must also deliver what is left when the file
  // stops.
  Bytes += "\r\n/b.wav";
  const std::string File = Dir.File("huge.m3u");
  WriteFileBytes(File, Bytes);
  // Assigning a new string gives the 100 MB back before the load; clear() would usually keep the
  // memory.
  Bytes = std::string();
  Box.LoadFromFile(File);
  ASSERT_EQ(Box.Count(), 2);
  EXPECT_EQ(Box.Strings(1), "/b.wav");
  // The value arrives at full length, so no fixed line buffer may cut it or split it into further
  // lines.
  EXPECT_EQ(Box.Data(1)->Artist().size(), Big);
}
