/*
 * Turns the argument vector into a TRecordOptions, or into one error text for the user.
 * ParseArguments drives getopt_long over kLongOptions and hands each value to a checker: Ranged,
 * ParseDuration, ParseClock or ValidBusName. The first error stops the parsing, so Options may be
 * only partly filled and Error has to be looked at first. Rules that involve two options are
 * checked after the loop, once everything has been read. The help, version and hint texts stand at
 * the end and are kept in step with the options by hand.
 */
#include "record/RecordOptions.h"

#include <getopt.h>

#include <charconv>
#include <cstring>
#include <memory>

namespace brimla::record {

namespace {

// Takes the whole text or nothing. from_chars skips no blanks and accepts no plus sign, and p must
// reach the end, so "12x", " 12" and "+12" are refused, as is a number too large for 64 bits.
bool ParseInt(const std::string& Text, int64_t& Value) {
  const char* end = Text.data() + Text.size();
  auto [p, ec] = std::from_chars(Text.data(), end, Value);
  return ec == std::errc() && p == end && !Text.empty();
}

// A whole number in [Min, Max], or an error naming the option.
std::optional<int> Ranged(const char* Name, const char* Text, int Min, int Max,
                          std::string& Error) {
  // Read as 64 bits and compared before narrowing, so a value beyond int is reported as out of
  // range instead of wrapping.
  int64_t v = 0;
  if (!ParseInt(Text, v) || v < Min || v > Max) {
    Error = std::string(Name) + " takes a whole number from " + std::to_string(Min) + " to " +
            std::to_string(Max) + ", not \"" + Text + "\"";
    return std::nullopt;
  }
  return static_cast<int>(v);
}

// Codes for options without a short letter. They start at 256, above every character code, so they
// cannot collide with a letter, and the unknown-option branch can tell the two kinds apart.
enum : int {
  kAutoTrack = 256,
  kAutoStart,
  kAllowMax,
  kMinTrack,
  kNoiseGate,
  kTimeGate,
  kVolume,
  kNames,
  kDuration,
  kUntil,
  kNoSettings,
  kJson,
  kListDevices,
  kDbusName,
  kNoDbus,
  kVersion,
};

// The null flag pointers make getopt_long return the last column as its result, the same letter as
// the short option where there is one. The entry of zeros ends the table.
const option kLongOptions[] = {
    {"device", required_argument, nullptr, 'd'},
    {"output", required_argument, nullptr, 'o'},
    {"auto-track", no_argument, nullptr, kAutoTrack},
    {"auto-start", no_argument, nullptr, kAutoStart},
    {"allow-max", required_argument, nullptr, kAllowMax},
    {"min-track", required_argument, nullptr, kMinTrack},
    {"noise-gate", required_argument, nullptr, kNoiseGate},
    {"time-gate", required_argument, nullptr, kTimeGate},
    {"volume", required_argument, nullptr, kVolume},
    {"rate", required_argument, nullptr, 'r'},
    {"bits", required_argument, nullptr, 'b'},
    {"channels", required_argument, nullptr, 'c'},
    {"names", required_argument, nullptr, kNames},
    {"duration", required_argument, nullptr, kDuration},
    {"until", required_argument, nullptr, kUntil},
    {"no-settings", no_argument, nullptr, kNoSettings},
    {"json", no_argument, nullptr, kJson},
    {"list-devices", no_argument, nullptr, kListDevices},
    {"dbus-name", required_argument, nullptr, kDbusName},
    {"no-dbus", no_argument, nullptr, kNoDbus},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The same rates are spelled out in the error text for -r and in HelpText; change all three
// together.
constexpr int kRates[] = {11025, 16000, 22050, 36000, 44100, 48000};

// A bus name of our own: dot-separated elements of [A-Za-z0-9_-], not
// starting with a digit, at least two, at most 255 characters; never a
// unique (":") name.
bool ValidBusName(const std::string& Name) {
  // The loop below judges an element when it meets a character or the next dot, so empty elements
  // at either end are ruled out here.
  if (Name.empty() || Name.size() > 255 || Name.front() == '.' || Name.back() == '.') {
    return false;
  }
  int elements = 1;
  bool elementStart = true;
  for (char c : Name) {
    if (c == '.') {
      // A dot right after a dot would leave an empty element, as in "org..x".
      if (elementStart) {
        return false;
      }
      ++elements;
      elementStart = true;
      continue;
    }
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
    const bool digit = c >= '0' && c <= '9';
    // A digit counts only after the first character of an element: "org.x2" passes, "org.2x" does
    // not. A colon is neither letter nor digit, which rules out unique names.
    if (!alpha && !(digit && !elementStart)) {
      return false;
    }
    elementStart = false;
  }
  return elements >= 2;
}

} // namespace

// Splits at the colons, then folds the fields together in base 60: "1:02:03" gives 1, then 1 * 60
// + 2 = 62, then 62 * 60 + 3 = 3723 seconds.
std::optional<int64_t> ParseDuration(const std::string& Text) {
  int64_t parts[3] = {0, 0, 0};
  int n = 0;
  size_t start = 0;
  for (;;) {
    const size_t colon = Text.find(':', start);
    const std::string piece =
        Text.substr(start, colon == std::string::npos ? colon : colon - start);
    // The n == 3 test comes first, as it keeps a fourth field from being stored past the end of
    // parts. An empty field, as in "1:" or ":30", fails in ParseInt. The upper limit keeps the sum
    // far inside 64 bits.
    if (n == 3 || !ParseInt(piece, parts[n]) || parts[n] < 0 || parts[n] > 100000000) {
      return std::nullopt;
    }
    ++n;
    if (colon == std::string::npos) {
      break;
    }
    start = colon + 1;
  }
  // After the first field, minutes and seconds stay below 60.
  for (int i = 1; i < n; ++i) {
    if (parts[i] > 59) {
      return std::nullopt;
    }
  }
  int64_t s = 0;
  for (int i = 0; i < n; ++i) {
    s = s * 60 + parts[i];
  }
  // A zero duration such as "0:00" is refused like a malformed one.
  if (s <= 0) {
    return std::nullopt;
  }
  return s;
}

std::optional<int> ParseClock(const std::string& Text) {
  // Both fields need two characters, so "7:30" is refused and "07:30" gives 7 * 60 + 30 = 450.
  if (Text.size() != 5 || Text[2] != ':') {
    return std::nullopt;
  }
  int64_t h = 0, m = 0;
  // The tests for negative values matter because ParseInt accepts a minus sign: "-1:30" has the
  // right length and its colon in the right place.
  if (!ParseInt(Text.substr(0, 2), h) || !ParseInt(Text.substr(3, 2), m) || h > 23 || m > 59 ||
      h < 0 || m < 0) {
    return std::nullopt;
  }
  return static_cast<int>(h * 60 + m);
}

TParseResult ParseArguments(const std::vector<std::string>& Args) {
  TParseResult r;
  TRecordOptions& o = r.Options;
  // getopt_long permutes and keeps its place in globals: a private copy of
  // the vector, and optind = 0 to start afresh on every call.
  std::vector<std::unique_ptr<char[]>> store;
  // The pointers lead into the arrays owned by store. They stay valid while store grows, since
  // only the unique_ptr objects move, not the characters.
  std::vector<char*> argv;
  // An empty vector is replaced by the program name alone, because getopt_long takes the first
  // entry as the program and starts with the second.
  for (const std::string& a : Args.empty() ? std::vector<std::string>{kProgramName} : Args) {
    store.push_back(std::make_unique<char[]>(a.size() + 1));
    std::memcpy(store.back().get(), a.c_str(), a.size() + 1);
    argv.push_back(store.back().get());
  }
  // Ends the vector with a null pointer as main's argv does; argc does not count it.
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);
  optind = 0;
  // Keeps getopt_long from printing its own messages; the caller gets the text in Error instead.
  opterr = 0;
  std::string& e = r.Error;
  // Reads optarg, so it works only inside the loop, right after an option that takes a value. On
  // failure the field is left unset and the error text ends the loop.
  auto set = [&](std::optional<int>& Field, const char* Name, int Min, int Max) {
    Field = Ranged(Name, optarg, Min, Max, e);
  };
  int c = 0;
  // Testing the error first means that later arguments are not read after a failure. In the option
  // string, "+" stops at the first argument that is not an option, and the colon after it makes a
  // missing value come back as ':' rather than '?'.
  while (e.empty() &&
         (c = getopt_long(argc, argv.data(), "+:d:o:r:b:c:h", kLongOptions, nullptr)) != -1) {
    switch (c) {
    case 'd':
      if (!*optarg) {
        e = "-d takes a device number or name";
      }
      o.Device = optarg;
      break;
    case 'o':
      if (!*optarg) {
        e = "-o takes a folder";
      }
      o.OutDir = optarg;
      break;
    case kAutoTrack:
      o.AutoTrack = true;
      break;
    case kAutoStart:
      o.AutoStart = true;
      break;
    case kAllowMax:
      set(o.AllowMax, "--allow-max", 1, 65535);
      break;
    case kMinTrack:
      set(o.MinTrack, "--min-track", 1, 65535);
      break;
    case kNoiseGate:
      set(o.NoiseGate, "--noise-gate", 1, 65535);
      break;
    case kTimeGate:
      set(o.TimeGate, "--time-gate", 1, 65535);
      break;
    case kVolume:
      set(o.Volume, "--volume", 25, 400);
      break;
    case 'r': {
      set(o.Rate, "-r", 1, 1000000);
      // Two checks with separate messages: 0 fails the range and keeps that text, while 32000 is
      // in range but not in kRates and gets the list of rates.
      bool known = false;
      for (int k : kRates) {
        known = known || (o.Rate && *o.Rate == k);
      }
      if (e.empty() && !known) {
        e = "-r takes 11025, 16000, 22050, 36000, 44100 or 48000, not \"" + std::string(optarg) +
            "\"";
      }
      break;
    }
    case 'b':
      // Compared as text, so "08" is refused. The 0 only marks a refused value and comes with an
      // error.
      o.Bits = std::string(optarg) == "8" ? 8 : std::string(optarg) == "16" ? 16 : 0;
      if (o.Bits == 0) {
        e = "-b takes 8 or 16, not \"" + std::string(optarg) + "\"";
      }
      break;
    case 'c':
      set(o.Channels, "-c", 1, 2);
      break;
    case kNames:
      if (!*optarg) {
        e = "--names takes a file";
      }
      o.NamesFile = optarg;
      break;
    case kDuration:
      o.Duration = ParseDuration(optarg);
      if (!o.Duration) {
        e = "--duration takes seconds, m:ss or h:mm:ss, not \"" + std::string(optarg) + "\"";
      }
      break;
    case kUntil:
      o.Until = ParseClock(optarg);
      if (!o.Until) {
        e = "--until takes a time of day HH:MM, not \"" + std::string(optarg) + "\"";
      }
      break;
    case kNoSettings:
      o.NoSettings = true;
      break;
    case kJson:
      o.Json = true;
      break;
    case kListDevices:
      o.ListDevices = true;
      break;
    case kDbusName:
      o.DbusName = optarg;
      // An empty name given on the command line is an error here, since an empty DbusName stands
      // for the default name.
      if (!ValidBusName(o.DbusName)) {
        e = "--dbus-name takes a bus name such as org.example.Recorder2, not \"" + o.DbusName +
            "\"";
      }
      break;
    case kNoDbus:
      o.NoDbus = true;
      break;
    case 'h':
      // Parsing goes on after --help and --version, so a wrong argument behind them still yields
      // an error.
      o.Help = true;
      break;
    case kVersion:
      o.Version = true;
      break;
    case ':':
      // getopt_long has already moved past the option, so the entry before optind is the one that
      // lacks its value.
      e = "option " + std::string(argv[optind - 1]) + " needs a value";
      break;
    default: {
      const char* bad = optind >= 1 && optind <= argc ? argv[optind - 1] : "?";
      // For an unknown letter getopt_long leaves the letter in optopt, which names it even inside
      // a group such as "-hx". For an unknown long name optopt is 0, and the whole argument is
      // quoted.
      e = optopt != 0 && optopt < 256
              ? "unknown option -" + std::string(1, static_cast<char>(optopt))
              : "unknown option " + std::string(bad);
      break;
    }
    }
  }
  // Parsing stopped at the first argument that is not an option, or after "--"; whatever remains
  // is refused, as the program takes no plain arguments.
  if (e.empty() && optind < argc) {
    e = "unexpected argument \"" + std::string(argv[optind]) + "\"";
  }
  // Each of the two sets an end for the recording, so only one may be given.
  if (e.empty() && o.Duration && o.Until) {
    e = "--duration and --until cannot be given together";
  }
  if (e.empty() && o.AutoTrack && o.AutoStart) {
    e = "--auto-track and --auto-start exclude each other (as the window's check boxes do)";
  }
  // Leaves getopt's global position reset, so that a later use in the same process does not
  // continue from this one.
  optind = 0;
  return r;
}

// Repeats by hand what the code holds elsewhere: the rates, the volume range, the default bus name
// and the exit statuses. A change to one of those needs a change here.
std::string HelpText() {
  return R"(Usage: brimla-record [OPTION]...
Records a sound input into WAV tracks, one file per track, with Brimla Audio
Recorder's splitting: the same controller as the window, without a desktop.

Input and output:
  -d, --device DEV     record from DEV: a number or a name from --list-devices
                       (default: the device the window stores, else the
                       default device)
      --list-devices   print the input devices and exit
  -o, --output DIR     write the tracks into DIR (default: the window's output
                       folder, else the current folder)
      --names FILE     name the tracks from FILE, one name a line
Splitting (as the window's check boxes and sliders):
      --auto-track     split into tracks on silence
      --auto-start     wait for sound, leave pauses out, a new track after each
      --allow-max MIN  end a track after MIN minutes (Allow Max)
      --min-track S    shortest track in seconds (Min Track Length)
      --noise-gate N   the level below which the input counts as silence
      --time-gate MS   how long a silence must last, in ms
      --volume P       scale the recording by P percent (25 to 400)
Format:
  -r, --rate HZ        11025, 16000, 22050, 36000, 44100 or 48000
  -b, --bits 8|16
  -c, --channels 1|2
Schedule:
      --duration D     stop after D (seconds, m:ss or h:mm:ss)
      --until HH:MM    stop at that time of day (tomorrow if it has passed)
Settings and reporting:
      --no-settings    ignore the options the window stores
      --json           print one JSON object per event
      --dbus-name NAME publish status on the session bus as NAME instead of
                       org.brimla.AudioRecorder
      --no-dbus        do not use the session bus
  -h, --help           print this help and exit
      --version        print the version and exit

On a terminal one status line shows the time, the track, the levels in dBFS,
overruns and the recording time left on the disk; otherwise each event is a
line of its own. Ctrl+C (SIGINT) or SIGTERM ends the current track and exits;
SIGHUP starts the next track without a gap, as Record/Split does. Options not
given come from the window's stored settings unless --no-settings is given.

Exit status:
  0  the recording ended as asked (a signal, --duration, --until)
  1  the device, the output folder or the disk failed; the reason is printed
     and the track recorded so far is kept
  2  a usage error: an unknown option or a value out of range
)";
}

std::string VersionText() {
  return "brimla-record (Brimla Audio Recorder) Release 1.0\n";
}

// Has no line end, unlike the help and version texts.
std::string UsageHint() {
  return "Try 'brimla-record --help' for more information.";
}

} // namespace brimla::record
