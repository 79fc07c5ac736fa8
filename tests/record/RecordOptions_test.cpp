// brimla-record's command line: what parses into which options, and what is
// refused with which message.
#include <gtest/gtest.h>

#include "record/RecordOptions.h"

using namespace brimla::record;

namespace {

// Takes its list by value, so the program name can be put in front without touching the caller's
// copy; the tests then list only what a user would type after it.
TParseResult Parse(std::vector<std::string> Args) {
  Args.insert(Args.begin(), "brimla-record");
  return ParseArguments(Args);
}

TEST(RecordOptions, ValuesReachTheirFields) {
  // One command line mixes the ways to attach a value: a separate word (-d 2, --volume 80), an
  // equals sign (--min-track=5) and a short option run together with its value (-b8).
  const TParseResult r = Parse({"-d",
                                "2",
                                "-o",
                                "out",
                                "--auto-track",
                                "--allow-max",
                                "60",
                                "--min-track=5",
                                "--noise-gate",
                                "120",
                                "--time-gate",
                                "500",
                                "--volume",
                                "80",
                                "-r",
                                "48000",
                                "-b8",
                                "-c",
                                "1",
                                "--names",
                                "n.txt",
                                "--until",
                                "21:30",
                                "--no-settings",
                                "--json",
                                "--dbus-name",
                                "org.example.Rec2"});
  // Stops the test here on a refused command line, since the field checks below mean nothing then.
  ASSERT_EQ(r.Error, "");
  const TRecordOptions& o = r.Options;
  EXPECT_EQ(o.Device, "2");
  EXPECT_EQ(o.OutDir, "out");
  EXPECT_EQ(o.AutoTrack, true);
  // Stays false because only --auto-track was given; the two modes together are refused, as
  // UsageErrors checks.
  EXPECT_FALSE(o.AutoStart);
  EXPECT_EQ(o.AllowMax, 60);
  EXPECT_EQ(o.MinTrack, 5);
  EXPECT_EQ(o.NoiseGate, 120);
  EXPECT_EQ(o.TimeGate, 500);
  EXPECT_EQ(o.Volume, 80);
  EXPECT_EQ(o.Rate, 48000);
  EXPECT_EQ(o.Bits, 8);
  EXPECT_EQ(o.Channels, 1);
  EXPECT_EQ(o.NamesFile, "n.txt");
  // A clock time is kept as minutes since midnight: 21:30 gives 21 * 60 + 30 = 1290.
  EXPECT_EQ(o.Until, 21 * 60 + 30);
  EXPECT_FALSE(o.Duration);
  EXPECT_TRUE(o.NoSettings);
  EXPECT_TRUE(o.Json);
  EXPECT_EQ(o.DbusName, "org.example.Rec2");
  // Parsing again starts afresh (getopt keeps its place in globals).
  EXPECT_EQ(Parse({"--auto-start", "--duration", "1:30"}).Options.Duration, 90);
  // No option is mandatory, so an empty command line parses without an error.
  EXPECT_EQ(Parse({}).Error, "");
}

TEST(RecordOptions, UsageErrors) {
  // Most rows sit just outside a rule: 1:75 has more than 59 seconds, 24:00 is past the last
  // minute of the day, 9:00 lacks its leading zero, and org.9x.Rec has a part that starts with a
  // digit.
  const struct {
    std::vector<std::string> Args;
    // Only the beginning of the expected error, so a message may go on after it.
    const char* Message;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"-o"}, "option -o needs a value"},
      {{"--noise-gate"}, "option --noise-gate needs a value"},
      {{"-b", "12"}, "-b takes 8 or 16, not \"12\""},
      {{"-b", "sixteen"}, "-b takes 8 or 16, not \"sixteen\""},
      {{"-c", "3"}, "-c takes a whole number from 1 to 2, not \"3\""},
      {{"-r", "44000"}, "-r takes 11025, 16000, 22050, 36000, 44100 or 48000, not \"44000\""},
      {{"--volume", "500"}, "--volume takes a whole number from 25 to 400, not \"500\""},
      {{"--min-track", "-3"}, "--min-track takes a whole number from 1 to 65535, not \"-3\""},
      {{"--duration", "1:75"}, "--duration takes seconds, m:ss or h:mm:ss, not \"1:75\""},
      {{"--duration", "0"}, "--duration takes seconds, m:ss or h:mm:ss, not \"0\""},
      {{"--until", "24:00"}, "--until takes a time of day HH:MM, not \"24:00\""},
      {{"--until", "9:00"}, "--until takes a time of day HH:MM, not \"9:00\""},
      {{"--duration", "60", "--until", "21:00"}, "--duration and --until cannot be given together"},
      {{"--auto-track", "--auto-start"}, "--auto-track and --auto-start exclude each other"},
      {{"--dbus-name", "nodots"}, "--dbus-name takes a bus name"},
      {{"--dbus-name", ":1.42"}, "--dbus-name takes a bus name"},
      {{"--dbus-name", "org.9x.Rec"}, "--dbus-name takes a bus name"},
      {{"record.wav"}, "unexpected argument \"record.wav\""},
      {{"-d", ""}, "-d takes a device number or name"},
  };
  for (const auto& c : cases) {
    const TParseResult r = Parse(c.Args);
    // rfind with position 0 can match only at the very start, so 0 means the error begins with
    // Message. Printing Args[0] requires at least one argument in every row.
    EXPECT_EQ(r.Error.rfind(c.Message, 0), 0u) << c.Args[0] << ": " << r.Error;
  }
}

TEST(RecordOptions, DurationsAndClockTimes) {
  const struct {
    const char* Text;
    // Empty when the text must be refused. Otherwise the total in seconds: 1:02:03 is 3600 + 120 +
    // 3 = 3723, and 48:00:00 shows that hours may go beyond a day.
    std::optional<int64_t> Seconds;
  } durations[] = {{"90", 90},      {"1:30", 90}, {"1:02:03", 3723},   {"0:00:01", 1},
                   {"1:2:3:4", {}}, {"", {}},     {"1:60", {}},        {"a", {}},
                   {"-5", {}},      {"1::2", {}}, {"48:00:00", 172800}};
  for (const auto& d : durations) {
    EXPECT_EQ(ParseDuration(d.Text), d.Seconds) << d.Text;
  }
  // Midnight is a valid time whose value is 0.
  EXPECT_EQ(ParseClock("00:00"), 0);
  EXPECT_EQ(ParseClock("23:59"), 23 * 60 + 59);
  EXPECT_EQ(ParseClock("07:05"), 7 * 60 + 5);
  // Each text breaks one rule: two digits for the hour, two for the minute, a colon between them,
  // hour at most 23, minute at most 59, digits only, nothing after the minute.
  for (const char* bad : {"7:05", "07:5", "07-05", "24:00", "12:60", "ab:cd", "07:05 "}) {
    EXPECT_FALSE(ParseClock(bad)) << bad;
  }
}

TEST(RecordOptions, HelpNamesEveryOptionAndTheExitCodes) {
  const std::string help = HelpText();
  // The list is kept by hand, so a new option is checked only once it is added here. The exit
  // statuses are searched with their line break and spaces, which keeps a digit elsewhere in the
  // text from matching; changing the help's indentation there fails the test.
  for (const char* o :
       {"--device",     "--list-devices", "--output",    "--names",      "--auto-track",
        "--auto-start", "--allow-max",    "--min-track", "--noise-gate", "--time-gate",
        "--volume",     "--rate",         "--bits",      "--channels",   "--duration",
        "--until",      "--no-settings",  "--json",      "--dbus-name",  "Exit status:",
        "\n  0  ",      "\n  1  ",        "\n  2  ",     "SIGHUP",       "SIGTERM"}) {
    EXPECT_NE(help.find(o), std::string::npos) << o;
  }
}

} // namespace
