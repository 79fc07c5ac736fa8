// The command line of brimla-convert: what each option sets, and the usage
// errors that end the program with status 2.
#include <gtest/gtest.h>

#include "convert/ConvertOptions.h"

using namespace brimla;
using namespace brimla::convert;
using encoders::TBMMP3EncoderType;

namespace {

// Args holds only what follows the program's name, so an empty list stands for a call without
// arguments. Taken by value, it lets a test write the command line as a braced list.
TParseResult Parse(std::vector<std::string> Args) {
  return ParseArguments(Args);
}

} // namespace

TEST(ConvertOptions, OptionsSetTheirFields) {
  TParseResult r = Parse({"-j",
                          "2",
                          "-o",
                          "out/",
                          "--recursive",
                          "--encoder",
                          "blade",
                          "-b",
                          "192",
                          "-m",
                          "joint",
                          "--vbr-quality=3",
                          "--copyright",
                          "--no-original",
                          "--crc",
                          "--private",
                          "--playlist",
                          "list.m3u",
                          "--skip-existing",
                          "-q",
                          "music",
                          "--",
                          "-odd.wav",
                          "--help"});
  ASSERT_EQ(r.Error, "");
  // o refers into r and is no copy: once r is assigned the next result, o shows that one. The
  // later checks therefore read r.Options directly.
  const TConvertOptions& o = r.Options;
  EXPECT_EQ(o.Jobs, 2);
  EXPECT_EQ(o.OutDir, "out/");
  EXPECT_TRUE(o.Recursive);
  EXPECT_EQ(o.Encoder, TBMMP3EncoderType::bmetBladeEnc);
  EXPECT_EQ(o.Bitrate, 192);
  EXPECT_EQ(o.Mode, formats::kModeJointStereo);
  EXPECT_EQ(o.VbrQuality, 3);
  EXPECT_EQ(o.Copyright, true);
  EXPECT_EQ(o.Original, false);
  EXPECT_EQ(o.Crc, true);
  EXPECT_EQ(o.Private, true);
  EXPECT_EQ(o.Playlist, "list.m3u");
  EXPECT_EQ(o.Existing, TExisting::Skip);
  EXPECT_TRUE(o.Quiet);
  EXPECT_FALSE(o.Help) << "after --, everything is a file";
  // Inputs keep the order of the command line: music, named before --, comes first, and the two
  // words behind -- follow with their dashes intact.
  EXPECT_EQ(o.Inputs, (std::vector<std::string>{"music", "-odd.wav", "--help"}));

  // Attached values, and what nothing given means.
  r = Parse({"-j4", "-ofolder", "--jobs=3", "--output=x", "--encoder=plugin", "-mmono", "a.wav"});
  ASSERT_EQ(r.Error, "");
  // The last value given wins, whichever spelling it has: -j4 and then --jobs=3 leaves 3, and
  // -ofolder followed by --output=x leaves x.
  EXPECT_EQ(r.Options.Jobs, 3);
  EXPECT_EQ(r.Options.OutDir, "x");
  EXPECT_EQ(r.Options.Encoder, TBMMP3EncoderType::bmetFraunhofer);
  EXPECT_EQ(r.Options.Mode, formats::kModeMono);
  r = Parse({"a.wav"});
  EXPECT_EQ(r.Options.Existing, TExisting::Refuse);
  EXPECT_FALSE(r.Options.Bitrate || r.Options.Mode || r.Options.Encoder || r.Options.Copyright);
  // Zero marks that no job count was given. It cannot be mistaken for a typed value, because -j 0
  // is a usage error.
  EXPECT_EQ(r.Options.Jobs, 0);
  r = Parse({"--overwrite", "--decode", "a.mp3"});
  EXPECT_EQ(r.Options.Existing, TExisting::Overwrite);
  EXPECT_TRUE(r.Options.Decode);
  // Help needs no input file, although an empty command line is an error.
  EXPECT_TRUE(Parse({"--help"}).Options.Help);
  EXPECT_EQ(Parse({"--help"}).Error, "");

  // Bundled short options, options after the files, and the new long ones.
  r = Parse(
      {"-qrj2", "music", "-ob", "--shard", "3/4", "--json", "--resume", "--replaygain=album"});
  // The bundle -qrj2 reads as -q, -r and -j with the value 2: what follows an option that takes a
  // value is that value. In the same way -ob is -o with the folder b, accepted even though music
  // came before it.
  ASSERT_EQ(r.Error, "");
  EXPECT_TRUE(r.Options.Quiet);
  EXPECT_TRUE(r.Options.Recursive);
  EXPECT_EQ(r.Options.Jobs, 2);
  EXPECT_EQ(r.Options.OutDir, "b");
  EXPECT_EQ(r.Options.ShardIndex, 3);
  EXPECT_EQ(r.Options.ShardCount, 4);
  EXPECT_TRUE(r.Options.Json);
  EXPECT_EQ(r.Options.Existing, TExisting::Resume);
  EXPECT_EQ(r.Options.ReplayGain, TReplayGain::Album);
  EXPECT_FALSE(r.Options.Id3v1Only);
  EXPECT_EQ(r.Options.Inputs, std::vector<std::string>{"music"});
  r = Parse({"--id3v1-only", "--replaygain", "track", "a.wav"});
  EXPECT_NE(r.Error, "") << "ReplayGain needs the ID3v2 tag";
  r = Parse({"--id3v1-only", "a.wav"});
  EXPECT_TRUE(r.Options.Id3v1Only);
  EXPECT_EQ(r.Options.ReplayGain, TReplayGain::None);
  // A count of 0 means that --shard was not given; 1/0 is refused, so no typed value leads here.
  EXPECT_EQ(r.Options.ShardCount, 0);
  // Parsing starts afresh every time (getopt keeps global state).
  EXPECT_EQ(Parse({"-q", "x.wav"}).Options.Inputs, std::vector<std::string>{"x.wav"});
}

TEST(ConvertOptions, UsageErrors) {
  // Rows name an input file where they can, so that a missing input is not what makes them fail. A
  // new row should hold one mistake only, since the check below accepts any error text. In the row
  // with --shard and no fraction, a.wav is consumed as the option's value.
  const std::vector<std::vector<std::string>> cases = {
      {},                                             // nothing to convert
      {"-j", "0", "a.wav"},                           // no jobs
      {"-j", "x", "a.wav"},                           // not a number
      {"-j"},                                         // value missing
      {"-b", "100", "a.wav"},                         // not an MP3 bit rate
      {"-m", "quad", "a.wav"},                        // no such mode
      {"--vbr-quality", "10", "a.wav"},               // out of range
      {"--encoder", "gogo", "a.wav"},                 // no such encoder
      {"--frobnicate", "a.wav"},                      // unknown option
      {"--skip-existing", "--overwrite", "a.wav"},    // contradiction
      {"-o", "", "a.wav"},                            // empty folder
      {"--shard", "0/4", "a.wav"},                    // shards count from 1
      {"--shard", "5/4", "a.wav"},                    // past the last
      {"--shard", "1/0", "a.wav"},                    // no shards
      {"--shard", "1-4", "a.wav"},                    // not I/N
      {"--shard", "a.wav"},                           // value taken, no input
      {"--replaygain", "loud", "a.wav"},              // no such mode
      {"--replaygain", "track", "--decode", "a.mp3"}, // nothing to measure
      {"--resume", "--overwrite", "a.wav"},           // contradiction
      {"-qz", "a.wav"},                               // unknown in a bundle
      {"--json=yes", "a.wav"},                        // takes no value
      {"--playlist"},                                 // value missing
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& a : args) {
      // The space after each argument keeps them apart in the trace; the empty folder after -o
      // shows as two spaces in a row.
      line += a + " ";
    }
    SCOPED_TRACE(line);
    EXPECT_NE(Parse(args).Error, "");
  }
}

// The words are looked up as plain substrings, wherever they stand in the text. --original has to
// be spelled out there, because --no-original has only one dash before the word and does not
// match. A new option must be added to this list by hand.
TEST(ConvertOptions, HelpTeachesTheOptions) {
  const std::string help = HelpText();
  for (const char* word :
       {"--output",    "--jobs",     "--encoder", "--bitrate",    "--mode",       "--vbr-quality",
        "--copyright", "--original", "--crc",     "--private",    "--playlist",   "--skip-existing",
        "--overwrite", "--decode",   "--quiet",   "--recursive",  "--version",    "Ctrl+C",
        "--resume",    "--shard",    "--json",    "--id3v1-only", "--replaygain", "130",
        "Exit status", "Examples"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}
