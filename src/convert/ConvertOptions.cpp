/*
 * Turns the argument list into a TConvertOptions in one pass from left to right and supplies the
 * help, version and hint texts. Parsing ends at the first fault with its message in Error; the
 * options read up to then stay in the result but should not be used. A repeated option overrides
 * its earlier value, while MP3 options that were not named stay empty, so that the caller can tell
 * them from given ones. Checks that concern several arguments wait until all have been read.
 * Nothing here prints or looks at the file system.
 */
#include "convert/ConvertOptions.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace brimla::convert {

namespace {

using encoders::TBMMP3EncoderType;

// The whole text must be a decimal number that fits an int; a minus sign is accepted, a plus sign
// or leading blank is not. For "12x" the result is false although Value is already 12, so callers
// must test the result first.
bool ParseInt(const std::string& Text, int& Value) {
  const char* end = Text.data() + Text.size();
  auto [p, ec] = std::from_chars(Text.data(), end, Value);
  return ec == std::errc() && p == end && !Text.empty();
}

// The error message for --bitrate and the help text spell out the same rates, so a change here has
// to be made in all three places.
constexpr int kBitrates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

} // namespace

TParseResult ParseArguments(const std::vector<std::string>& Args) {
  TParseResult r;
  TConvertOptions& o = r.Options;
  bool skip = false, overwrite = false;
  size_t i = 0;
  // Returns a copy of r with the message set, so that a fault can be reported and the parse left
  // in one statement.
  auto fail = [&](const std::string& Why) {
    r.Error = Why;
    return r;
  };
  // The value of an option: "-o DIR", "-oDIR", "--output DIR" or "--output=DIR".
  auto value = [&](const std::string& Arg, const std::string& Short, const std::string& Long,
                   std::string& Out, bool& Matched) -> bool {
    // There are three outcomes. False means the option was named but its value is missing; true
    // with Matched set means Out holds the value; true without Matched means this is some other
    // option, and Out is unchanged.
    Matched = false;
    // An empty Short, for options without a letter, cannot match here because the loop has already
    // taken empty arguments as inputs.
    if (Arg == Short || Arg == Long) {
      Matched = true;
      if (i + 1 >= Args.size()) {
        return false;
      }
      // Moving the shared index keeps the main loop from reading the value again as an input. The
      // value is taken as it stands, even with a leading dash: "-o -r" names a folder "-r".
      Out = Args[++i];
      return true;
    }
    // Handles "-j4", which gives "4". Without the test for an empty Short, an option that has no
    // letter would match arguments such as "-b192".
    if (!Short.empty() && Arg.size() > Short.size() && Arg.compare(0, Short.size(), Short) == 0 &&
        Arg[1] != '-') {
      Matched = true;
      Out = Arg.substr(Short.size());
      return true;
    }
    // Comparing the "=" as well keeps longer names apart: "--output=x" matches and gives "x",
    // "--outputs" does not. "--output=" matches with an empty value, which each caller has to
    // judge.
    if (Arg.size() > Long.size() && Arg.compare(0, Long.size() + 1, Long + "=") == 0) {
      Matched = true;
      Out = Arg.substr(Long.size() + 1);
      return true;
    }
    return true;
  };

  for (; i < Args.size(); ++i) {
    const std::string a = Args[i];
    // Everything after "--" is an input, so files whose names begin with a dash can be given.
    if (a == "--") {
      o.Inputs.insert(o.Inputs.end(), Args.begin() + static_cast<long>(i) + 1, Args.end());
      break;
    }
    // A lone "-" counts as an input. Past this point the argument has a dash and at least one more
    // character, which makes reading Arg[1] in value valid.
    if (a.empty() || a[0] != '-' || a == "-") {
      o.Inputs.push_back(a);
      continue;
    }
    if (a == "-h" || a == "--help") {
      // Parsing goes on after --help, so a bad option later on the line still ends in an error.
      o.Help = true;
      continue;
    }
    if (a == "--version") {
      o.Version = true;
      continue;
    }
    if (a == "-q" || a == "--quiet") {
      o.Quiet = true;
      continue;
    }
    if (a == "-r" || a == "--recursive") {
      o.Recursive = true;
      continue;
    }
    if (a == "--decode") {
      o.Decode = true;
      continue;
    }
    if (a == "--skip-existing") {
      // Only noted here, because the clash with --overwrite must be found in whichever order the
      // two are given.
      skip = true;
      continue;
    }
    if (a == "--overwrite") {
      overwrite = true;
      continue;
    }
    struct TFlag {
      const char* On;
      const char* Off;
      std::optional<bool> TConvertOptions::*Field;
    };
    // Each row ties a pair of switches to one optional field. The first name stores true, the
    // second false, and a field stays empty when neither is given.
    static const TFlag kFlags[] = {{"--copyright", "--no-copyright", &TConvertOptions::Copyright},
                                   {"--original", "--no-original", &TConvertOptions::Original},
                                   {"--crc", "--no-crc", &TConvertOptions::Crc},
                                   {"--private", "--no-private", &TConvertOptions::Private}};
    bool flag = false;
    for (const TFlag& f : kFlags) {
      if (a == f.On || a == f.Off) {
        o.*(f.Field) = a == f.On;
        flag = true;
      }
    }
    // A continue inside the table loop would only move to the next row, hence the separate flag.
    if (flag) {
      continue;
    }

    std::string v;
    bool m = false;
    // An empty folder is refused because an empty OutDir already means beside each source. From
    // here on the order is the same for each option: a missing value fails, a match is stored,
    // anything else falls through to the next test.
    if (!value(a, "-o", "--output", v, m) || (m && v.empty())) {
      return fail(a + " needs a folder");
    }
    if (m) {
      o.OutDir = v;
      continue;
    }
    if (!value(a, "", "--playlist", v, m) || (m && v.empty())) {
      return fail(a + " needs a file name");
    }
    if (m) {
      o.Playlist = v;
      continue;
    }
    if (!value(a, "-j", "--jobs", v, m)) {
      return fail(a + " needs a number");
    }
    if (m) {
      // Zero is refused although it is the default: one job per processor can be had only by
      // leaving the option out. An empty value, as in "--jobs=", fails in ParseInt.
      if (!ParseInt(v, o.Jobs) || o.Jobs < 1 || o.Jobs > 256) {
        return fail("jobs must be a number from 1 to 256, not \"" + v + "\"");
      }
      continue;
    }
    if (!value(a, "", "--encoder", v, m)) {
      return fail(a + " needs lame, blade or plugin");
    }
    if (m) {
      if (v == "lame") {
        o.Encoder = TBMMP3EncoderType::bmetLameEnc;
      } else if (v == "blade") {
        o.Encoder = TBMMP3EncoderType::bmetBladeEnc;
      } else if (v == "plugin") {
        o.Encoder = TBMMP3EncoderType::bmetFraunhofer;
      } else {
        return fail("unknown encoder \"" + v + "\" (lame, blade or plugin)");
      }
      continue;
    }
    if (!value(a, "-b", "--bitrate", v, m)) {
      return fail(a + " needs a bit rate in kbit/s");
    }
    if (m) {
      // The number goes through a local variable so that the option stays empty until the rate is
      // known to be in the table.
      int kbps = 0;
      bool known = ParseInt(v, kbps);
      known = known &&
              std::find(std::begin(kBitrates), std::end(kBitrates), kbps) != std::end(kBitrates);
      if (!known) {
        return fail("bit rate must be one of 32 40 48 56 64 80 96 112 128 160 192 224 256 320, "
                    "not \"" +
                    v + "\"");
      }
      o.Bitrate = kbps;
      continue;
    }
    if (!value(a, "-m", "--mode", v, m)) {
      return fail(a + " needs stereo, joint, dual or mono");
    }
    if (m) {
      if (v == "stereo" || v == "s") {
        o.Mode = formats::kModeStereo;
      } else if (v == "joint" || v == "j") {
        o.Mode = formats::kModeJointStereo;
      } else if (v == "dual" || v == "d") {
        o.Mode = formats::kModeDualChannel;
      } else if (v == "mono" || v == "m") {
        o.Mode = formats::kModeMono;
      } else {
        return fail("unknown mode \"" + v + "\" (stereo, joint, dual or mono)");
      }
      continue;
    }
    if (!value(a, "", "--vbr-quality", v, m)) {
      return fail(a + " needs a number from 0 to 9");
    }
    if (m) {
      // Zero is a valid quality, so only the empty optional can say that none was given.
      int q = 0;
      if (!ParseInt(v, q) || q < 0 || q > 9) {
        return fail("VBR quality must be a number from 0 to 9, not \"" + v + "\"");
      }
      o.VbrQuality = q;
      continue;
    }
    // Joined letters such as "-qr" also end here; each switch needs an argument of its own.
    return fail("unknown option " + a);
  }
  if (skip && overwrite) {
    return fail("--skip-existing and --overwrite exclude each other");
  }
  // The clash has been ruled out above, so the order of these tests does not matter; with neither
  // switch an existing file is refused.
  o.Existing = overwrite ? TExisting::Overwrite : skip ? TExisting::Skip : TExisting::Refuse;
  // Help and version requests are complete without inputs.
  if (o.Inputs.empty() && !o.Help && !o.Version) {
    return fail("no files given");
  }
  return r;
}

// Has no line end, whereas VersionText and HelpText bring their own.
std::string UsageHint() {
  return std::string("Try '") + kProgramName + " --help' for more information.";
}

std::string VersionText() {
  return std::string(kProgramName) + " (Brimla Audio Converter) Release 1.0, Linux Edition\n";
}

// The raw string keeps line breaks and columns exactly as typed and starts right after the
// bracket, so no blank line comes first. Ranges and names are repeated from ParseArguments by hand
// and must be kept in step with it.
std::string HelpText() {
  return R"(Usage: brimla-convert [OPTION]... FILE|FOLDER|PLAYLIST...
Convert WAV files to MP3 with the encoder shell's chain and encoder libraries,
several files at a time, or (with --decode) MP3 files back to WAV.

Each argument is
  a WAV file        converted on its own;
  a folder          every *.wav inside it (and in its sub-folders with -r);
  a playlist        an extended M3U (*.m3u, *.m3u8), for example the encoder
                    shell's session or the recorder's export: every track is
                    converted with its own artist, album, title, year and genre
                    in the ID3v1 tag, and with its own encoder and format text
                    when it names them, exactly as the encoder shell does.
A WAV may be PCM of any rate, width and channel count (more than two are mixed
down), or a compressed WAV (IMA or Microsoft ADPCM, A-law, u-law, float); the
shell's PCM converter turns it into the encoder's input. Each MP3 gets an ID3v1
tag; a WAV given on its own is tagged with its file name as the title, as the
shell does.

Output:
  -o, --output DIR    write the MP3s into DIR (made if missing); the files of a
                      folder argument keep their sub-folders below DIR.
                      Default: beside each source. A playlist track with a
                      folder of its own (Path) goes there, as in the shell.
      --playlist FILE write the files converted in this run as an extended M3U
                      playlist (also after Ctrl+C: the files that finished).
      --skip-existing skip a file whose MP3 exists already, quietly, and list
                      the existing MP3 in --playlist (to resume a collection)
      --overwrite     replace existing MP3s
                      Default: an existing MP3 is never replaced; the file is
                      reported as skipped.
  -r, --recursive     descend into the sub-folders of folder arguments

Conversion:
  -j, --jobs N        convert N files at a time (default: one per processor)
      --encoder NAME  lame, blade or plugin (default: the encoder chosen in the
                      encoder shell's MP3 Options)
  -b, --bitrate KBPS  32 40 48 56 64 80 96 112 128 160 192 224 256 320
  -m, --mode MODE     stereo, joint, dual or mono (the BladeEnc encoder takes
                      only the bit rate and the four bits below, as in the shell)
      --vbr-quality N variable bit rate at quality N, 0 (best) to 9; the
                      plug-in encoder honours it, as in the shell
      --copyright, --no-copyright     set or clear the copyright bit
      --original, --no-original       set or clear the original bit
      --crc, --no-crc                 protect the frames with a CRC, or not
      --private, --no-private         set or clear the private bit
  Without these, the MP3 options stored by the encoder shell are used
  ($BRIMLA_REGISTRY, else ~/.config/brimla/registry.reg); a playlist track
  that names its own encoder and format still uses those.

      --decode        decode MP3 files (the *.mp3 of folders, the tracks of
                      playlists) to WAV through the lame program, as the
                      shell's Decode does

Display:
  -q, --quiet         print nothing but failures
  -h, --help          show this help and exit
      --version       show the version and exit

On a terminal a progress bar shows the files done, the audio time done, the
speed as a multiple of real time and the time left, with a line for every
finished file; otherwise one plain line per file. A summary follows: how many
files were converted, skipped and failed, and each failure with its file and
reason. A failed file never stops the others.

Ctrl+C stops every job, removes the half-written files, writes the playlist of
the files that finished and exits with status 130.

Exit status:
  0  every file converted (or skipped)
  1  some files failed
  2  usage error
  130  stopped by Ctrl+C

Encoder libraries (lame_enc.so, bladeenc.so, bmfhgenct.so) are taken from
$BRIMLA_SYSTEM_DIR, else from lib/brimla beside the program. The plug-in
encoder keeps one stream per process: its files are converted one at a time
whatever -j says.

Examples:
  brimla-convert -j 2 -o out/ music/
      every WAV in music/ to out/, two at a time, with the shell's options
  brimla-convert -r --skip-existing -b 192 --playlist all.m3u ~/Recordings
      a whole tree at 192 kbit/s, beside the WAVs, resuming an earlier run
  brimla-convert --encoder lame session.m3u
      the tracks of a playlist with their tags
  brimla-convert --decode -o wav/ *.mp3
      back to WAV through lame
)";
}

} // namespace brimla::convert
