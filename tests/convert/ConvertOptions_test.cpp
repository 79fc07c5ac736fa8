// The command line of brimla-convert: what each option sets, and the usage
// errors that end the program with status 2.
#include <gtest/gtest.h>

#include "convert/ConvertOptions.h"

using namespace brimla;
using namespace brimla::convert;
using encoders::TBMMP3EncoderType;

namespace {

// The list holds the arguments alone, with no program name in front, so the first element is
// already an option or an input.
TParseResult Parse(std::vector<std::string> Args) {
  return ParseArguments(Args);
}

} // namespace

// One command line mixes the spellings a user may choose: short and long options with the value as
// the next argument, a long option with "=", plain switches and a "--no-" form. The second half
// covers attached values, repeated options and the defaults.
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
  // An empty Error means the parse succeeded. The test stops here otherwise, because the fields of
  // a failed parse would only add misleading failures.
  ASSERT_EQ(r.Error, "");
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
  // Inputs keep their command-line order across the "--", which is itself dropped: "music" stood
  // before it, the other two after.
  EXPECT_EQ(o.Inputs, (std::vector<std::string>{"music", "-odd.wav", "--help"}));

  // Attached values, and what nothing given means.
  r = Parse({"-j4", "-ofolder", "--jobs=3", "--output=x", "--encoder=plugin", "-mmono", "a.wav"});
  ASSERT_EQ(r.Error, "");
  // The last of a repeated option wins, whichever spelling it uses: -j4 is followed by --jobs=3,
  // which leaves 3. In the same way --output=x replaces the "folder" of -ofolder.
  EXPECT_EQ(r.Options.Jobs, 3);
  EXPECT_EQ(r.Options.OutDir, "x");
  // The word "plugin" on the command line selects the encoder whose enumerator is bmetFraunhofer;
  // the two names have nothing in common, so a rename on either side shows up here.
  EXPECT_EQ(r.Options.Encoder, TBMMP3EncoderType::bmetFraunhofer);
  EXPECT_EQ(r.Options.Mode, formats::kModeMono);
  r = Parse({"a.wav"});
  EXPECT_EQ(r.Options.Existing, TExisting::Refuse);
  // All four must read as false when not given, which tells "leave the stored setting alone" from
  // a value chosen on the command line. A failure here doesn't say which of them was set.
  EXPECT_FALSE(r.Options.Bitrate || r.Options.Mode || r.Options.Encoder || r.Options.Copyright);
  // 0 stands for "no number given". It can't be mistaken for a user's choice, because "-j 0" is a
  // usage error in the next test.
  EXPECT_EQ(r.Options.Jobs, 0);
  r = Parse({"--overwrite", "--decode", "a.mp3"});
  EXPECT_EQ(r.Options.Existing, TExisting::Overwrite);
  EXPECT_TRUE(r.Options.Decode);
  EXPECT_TRUE(Parse({"--help"}).Options.Help);
  // Asking for help needs no input file, although an empty command line is an error.
  EXPECT_EQ(Parse({"--help"}).Error, "");
}

// Where a case names a.wav, the input is there so that a missing file can't be the cause of the
// error. Only the presence of a message is checked, so its wording may change freely.
TEST(ConvertOptions, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},                                          // nothing to convert
      {"-j", "0", "a.wav"},                        // no jobs
      {"-j", "x", "a.wav"},                        // not a number
      {"-j"},                                      // value missing
      {"-b", "100", "a.wav"},                      // not an MP3 bit rate
      {"-m", "quad", "a.wav"},                     // no such mode
      {"--vbr-quality", "10", "a.wav"},            // out of range
      {"--encoder", "gogo", "a.wav"},              // no such encoder
      {"--frobnicate", "a.wav"},                   // unknown option
      {"--skip-existing", "--overwrite", "a.wav"}, // contradiction
      {"-o", "", "a.wav"},                         // empty folder
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& a : args) {
      line += a + " ";
    }
    // The joined arguments, such as "-j 0 a.wav ", identify the failing case. The check below
    // doesn't end the test, so the remaining cases still run.
    SCOPED_TRACE(line);
    EXPECT_NE(Parse(args).Error, "");
  }
}

// Looks for each word anywhere in the text, so the help can be reordered or reworded as long as
// every option listed here, the interrupt key and its exit status stay mentioned.
TEST(ConvertOptions, HelpTeachesTheOptions) {
  const std::string help = HelpText();
  for (const char* word :
       {"--output",    "--jobs",      "--encoder", "--bitrate",   "--mode",     "--vbr-quality",
        "--copyright", "--original",  "--crc",     "--private",   "--playlist", "--skip-existing",
        "--overwrite", "--decode",    "--quiet",   "--recursive", "--version",  "Ctrl+C",
        "130",         "Exit status", "Examples"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}
