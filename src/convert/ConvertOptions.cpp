/*
 * Turns the command line into a TConvertOptions or a single error message, and holds the texts the
 * program prints about itself. ParseArguments runs getopt_long over a private copy of the
 * arguments, passes numbers and names to the small parsers above it, and stops at the first option
 * it cannot accept. Rules between options are checked after the loop, so the order on the command
 * line does not matter to them. Files and folders are stored as text and not looked up here. A new
 * option needs a number or letter, a table entry, a case in the switch and a place in HelpText.
 */
#include "convert/ConvertOptions.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <iterator>
#include <utility>

#include <getopt.h>

namespace brimla::convert {

namespace {

using encoders::TBMMP3EncoderType;

// Takes the whole text or nothing: "12x", " 12", "+12" and the empty string are refused, and so is
// a number too large for int. A minus sign is accepted, so callers check the range themselves.
// Value may already hold 12 when "12x" is refused; use it only after true.
bool ParseInt(const std::string& Text, int& Value) {
  const char* end = Text.data() + Text.size();
  auto [p, ec] = std::from_chars(Text.data(), end, Value);
  return ec == std::errc() && p == end && !Text.empty();
}

// The same numbers are written out in the error message for -b and in HelpText, so a change here
// has to be made there as well.
constexpr int kBitrates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

} // namespace

namespace {

// Long-only options get numbers past every character.
enum : int {
  // 256 is the first number that no single byte can have. The message for a missing value relies
  // on this: below 256 it prints the option as a letter, from 256 on as the user typed it.
  kOptVersion = 256,
  kOptDecode,
  kOptSkipExisting,
  kOptOverwrite,
  kOptResume,
  kOptPlaylist,
  kOptEncoder,
  kOptVbrQuality,
  kOptCopyright,
  kOptNoCopyright,
  kOptOriginal,
  kOptNoOriginal,
  kOptCrc,
  kOptNoCrc,
  kOptPrivate,
  kOptNoPrivate,
  kOptShard,
  kOptJson,
  kOptId3v1Only,
  kOptReplayGain,
};

// With a null flag pointer getopt_long returns the last column, so a long option that has a short
// form carries its letter and both arrive at the same case in ParseArguments. The entry of zeros
// marks the end of the table and must stay last.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {"quiet", no_argument, nullptr, 'q'},
    {"recursive", no_argument, nullptr, 'r'},
    {"decode", no_argument, nullptr, kOptDecode},
    {"skip-existing", no_argument, nullptr, kOptSkipExisting},
    {"overwrite", no_argument, nullptr, kOptOverwrite},
    {"resume", no_argument, nullptr, kOptResume},
    {"output", required_argument, nullptr, 'o'},
    {"playlist", required_argument, nullptr, kOptPlaylist},
    {"jobs", required_argument, nullptr, 'j'},
    {"encoder", required_argument, nullptr, kOptEncoder},
    {"bitrate", required_argument, nullptr, 'b'},
    {"mode", required_argument, nullptr, 'm'},
    {"vbr-quality", required_argument, nullptr, kOptVbrQuality},
    {"copyright", no_argument, nullptr, kOptCopyright},
    {"no-copyright", no_argument, nullptr, kOptNoCopyright},
    {"original", no_argument, nullptr, kOptOriginal},
    {"no-original", no_argument, nullptr, kOptNoOriginal},
    {"crc", no_argument, nullptr, kOptCrc},
    {"no-crc", no_argument, nullptr, kOptNoCrc},
    {"private", no_argument, nullptr, kOptPrivate},
    {"no-private", no_argument, nullptr, kOptNoPrivate},
    {"shard", required_argument, nullptr, kOptShard},
    {"json", no_argument, nullptr, kOptJson},
    {"id3v1-only", no_argument, nullptr, kOptId3v1Only},
    {"replaygain", required_argument, nullptr, kOptReplayGain},
    {nullptr, 0, nullptr, 0},
};

// Leading ':' so that a missing value is told apart from an unknown option.
const char* const kShortOptions = ":hqrj:o:b:m:";

// What a value-taking option needs, for the message when it is missing.
std::string NeedsText(int Option) {
  // The text follows the option's name in the message, as in "-j needs a number". A new option
  // that takes a value falls back to the general text until it has a case here.
  switch (Option) {
  case 'o':
    return "needs a folder";
  case kOptPlaylist:
    return "needs a file name";
  case 'j':
    return "needs a number";
  case kOptEncoder:
    return "needs lame, blade or plugin";
  case 'b':
    return "needs a bit rate in kbit/s";
  case 'm':
    return "needs stereo, joint, dual or mono";
  case kOptVbrQuality:
    return "needs a number from 0 to 9";
  case kOptShard:
    return "needs I/N, for example 1/4";
  case kOptReplayGain:
    return "needs track or album";
  default:
    return "needs a value";
  }
}

// The value of Text among the named ones; false when none is named so.
template <class T>
bool Pick(const std::string& Text, std::initializer_list<std::pair<const char*, T>> Names,
          std::optional<T>& Value) {
  // The comparison is exact, so capitals and shortened names do not match. Value is left as it was
  // when nothing matches.
  for (const auto& [name, value] : Names) {
    if (Text == name) {
      Value = value;
      return true;
    }
  }
  return false;
}

// "I/N" with 1 <= I <= N <= 1000000.
bool ParseShard(const std::string& Text, int& Index, int& Count) {
  // Splits at the first slash, and ParseInt then refuses anything left over: "1/4" gives Index 1
  // and Count 4, while "1/2/3" fails on "2/3" and "/4" on its empty first half. "0/4" and "5/4"
  // parse but fall outside the range. Index and Count may have been written even when the result
  // is false.
  const size_t slash = Text.find('/');
  if (slash == std::string::npos) {
    return false;
  }
  return ParseInt(Text.substr(0, slash), Index) && ParseInt(Text.substr(slash + 1), Count) &&
         Count >= 1 && Count <= 1000000 && Index >= 1 && Index <= Count;
}

} // namespace

// Returns at the first error, with Error set and Options holding whatever was read up to then, so
// a caller has to look at Error before using the options. getopt_long keeps its position in global
// variables, so two threads must not be in here at once.
TParseResult ParseArguments(const std::vector<std::string>& Args) {
  TParseResult r;
  TConvertOptions& o = r.Options;
  bool skip = false, overwrite = false, resume = false;
  // Returns a copy of the result so far, which lets every error below be a single return
  // statement.
  auto fail = [&](const std::string& Why) {
    r.Error = Why;
    return r;
  };

  // getopt_long works on a writable argv of its own (it permutes it) and on
  // global state, which optind = 0 starts afresh for every call.
  std::vector<std::string> copy;
  copy.reserve(Args.size() + 1);
  copy.emplace_back(kProgramName);
  copy.insert(copy.end(), Args.begin(), Args.end());
  // These pointers lead into the strings of copy, so copy must not be changed from here on. The
  // closing null pointer is expected of an argv but is not counted in argc.
  std::vector<char*> argv;
  for (std::string& a : copy) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copy.size());
  optind = 0;
  // Keeps getopt_long from printing messages of its own; the user gets the text in r.Error
  // instead.
  opterr = 0;

  for (;;) {
    int longIndex = -1;
    const int c = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, &longIndex);
    if (c == -1) {
      break;
    }
    // The option as the user wrote it, for messages.
    const std::string given =
        optind >= 1 && optind <= argc ? std::string(argv[static_cast<size_t>(optind) - 1]) : "";
    // optarg is null for an option without a value, and a std::string must not be built from a
    // null pointer.
    const std::string v = optarg ? optarg : "";
    switch (c) {
    case '?':
      if (given.rfind("--", 0) != 0) {
        return fail(std::string("unknown option -") + static_cast<char>(optopt));
      }
      // A known long option with a value it does not take, or an unknown one.
      return fail(optopt != 0 ? given.substr(0, given.find('=')) + " takes no value"
                              : "unknown option " + given.substr(0, given.find('=')));
    case ':':
      // optopt holds the number from the table, so a long option with a short form is named by its
      // letter: "--jobs" without a value reports "-j needs a number". A long-only one such as
      // "--shard" is above 255 and is shown as typed.
      return fail(
          (optopt != 0 && optopt < 256 ? std::string("-") + static_cast<char>(optopt) : given) +
          " " + NeedsText(optopt));
    case 'h':
      o.Help = true;
      break;
    case kOptVersion:
      o.Version = true;
      break;
    case 'q':
      o.Quiet = true;
      break;
    case 'r':
      o.Recursive = true;
      break;
    case kOptDecode:
      o.Decode = true;
      break;
    case kOptSkipExisting:
      skip = true;
      break;
    case kOptOverwrite:
      overwrite = true;
      break;
    case kOptResume:
      resume = true;
      break;
    case kOptCopyright:
    case kOptNoCopyright:
      o.Copyright = c == kOptCopyright;
      break;
    case kOptOriginal:
    case kOptNoOriginal:
      o.Original = c == kOptOriginal;
      break;
    case kOptCrc:
    case kOptNoCrc:
      o.Crc = c == kOptCrc;
      break;
    case kOptPrivate:
    case kOptNoPrivate:
      o.Private = c == kOptPrivate;
      break;
    case kOptJson:
      o.Json = true;
      break;
    case kOptId3v1Only:
      o.Id3v1Only = true;
      break;
    case 'o':
      // An empty value still counts as given for getopt_long, as in "--output=", so it has to be
      // caught here.
      if (v.empty()) {
        return fail("--output needs a folder");
      }
      o.OutDir = v;
      break;
    case kOptPlaylist:
      if (v.empty()) {
        return fail("--playlist needs a file name");
      }
      o.Playlist = v;
      break;
    case 'j':
      // The number goes straight into o.Jobs and is checked afterwards; 1 and 256 themselves are
      // allowed. After a refusal the field may hold the bad number, which does no harm as long as
      // Error is looked at first.
      if (!ParseInt(v, o.Jobs) || o.Jobs < 1 || o.Jobs > 256) {
        return fail("jobs must be a number from 1 to 256, not \"" + v + "\"");
      }
      break;
    case kOptEncoder:
      if (!Pick<TBMMP3EncoderType>(v,
                                   {{"lame", TBMMP3EncoderType::bmetLameEnc},
                                    {"blade", TBMMP3EncoderType::bmetBladeEnc},
                                    {"plugin", TBMMP3EncoderType::bmetFraunhofer}},
                                   o.Encoder)) {
        return fail("unknown encoder \"" + v + "\" (lame, blade or plugin)");
      }
      break;
    case 'b': {
      int kbps = 0;
      // Being a number is not enough: "100" parses but is not in the table and is refused. The
      // local variable means that o.Bitrate only ever receives a listed rate.
      if (!ParseInt(v, kbps) ||
          std::find(std::begin(kBitrates), std::end(kBitrates), kbps) == std::end(kBitrates)) {
        return fail("bit rate must be one of 32 40 48 56 64 80 96 112 128 160 192 224 256 320, "
                    "not \"" +
                    v + "\"");
      }
      o.Bitrate = kbps;
      break;
    }
    case 'm':
      // Each mode can also be given by its first letter, which the error message does not mention.
      if (!Pick<int>(v,
                     {{"stereo", formats::kModeStereo},
                      {"s", formats::kModeStereo},
                      {"joint", formats::kModeJointStereo},
                      {"j", formats::kModeJointStereo},
                      {"dual", formats::kModeDualChannel},
                      {"d", formats::kModeDualChannel},
                      {"mono", formats::kModeMono},
                      {"m", formats::kModeMono}},
                     o.Mode)) {
        return fail("unknown mode \"" + v + "\" (stereo, joint, dual or mono)");
      }
      break;
    case kOptVbrQuality: {
      int q = 0;
      // 0 is a real choice, the best quality, so it must not be taken to mean that the option was
      // not given.
      if (!ParseInt(v, q) || q < 0 || q > 9) {
        return fail("VBR quality must be a number from 0 to 9, not \"" + v + "\"");
      }
      o.VbrQuality = q;
      break;
    }
    case kOptShard:
      if (!ParseShard(v, o.ShardIndex, o.ShardCount)) {
        return fail("--shard must be I/N with 1 <= I <= N, not \"" + v + "\"");
      }
      break;
    case kOptReplayGain: {
      // Pick fills an optional, while o.ReplayGain is a plain value that has None for "not asked
      // for". The result therefore goes through a local, which is certain to be set once Pick has
      // returned true.
      std::optional<TReplayGain> mode;
      if (!Pick<TReplayGain>(v, {{"track", TReplayGain::Track}, {"album", TReplayGain::Album}},
                             mode)) {
        return fail("unknown ReplayGain mode \"" + v + "\" (track or album)");
      }
      o.ReplayGain = *mode;
      break;
    }
    default:
      // Reached by an option that is in the table or the short list but has no case above.
      return fail("unknown option " + given);
    }
  }
  // getopt_long moves the options to the front and keeps the other arguments in their order:
  // "a.wav -q b.wav" becomes "-q a.wav b.wav", with optind at a.wav. Whatever follows a bare "--"
  // ends up here too, which is how a file whose name starts with a dash can be given.
  for (int i = optind; i < argc; ++i) {
    o.Inputs.emplace_back(argv[static_cast<size_t>(i)]);
  }
  // --skip-existing and --resume may stand together. When both are combined with --overwrite, the
  // message names --skip-existing.
  if (overwrite && (skip || resume)) {
    return fail(std::string(skip ? "--skip-existing" : "--resume") +
                " and --overwrite exclude each other");
  }
  // The order decides when several are set: --resume wins over --skip-existing. Overwrite cannot
  // meet either of them here, since the check above has already returned. With none of the three,
  // existing files are refused.
  o.Existing = resume      ? TExisting::Resume
               : overwrite ? TExisting::Overwrite
               : skip      ? TExisting::Skip
                           : TExisting::Refuse;
  // The gain is stored in ID3v2 frames, so without that tag there would be nowhere to write it.
  if (o.ReplayGain != TReplayGain::None && o.Id3v1Only) {
    return fail("--replaygain writes ID3v2 frames: not with --id3v1-only");
  }
  if (o.ReplayGain != TReplayGain::None && o.Decode) {
    return fail("--replaygain and --decode exclude each other");
  }
  // Help and version need no files, but they do not excuse other mistakes: "--help -b 5" has
  // already failed in the loop.
  if (o.Inputs.empty() && !o.Help && !o.Version) {
    return fail("no files given");
  }
  return r;
}

// Ends without a line break, unlike VersionText and HelpText, so whoever prints it has to add one.
std::string UsageHint() {
  return std::string("Try '") + kProgramName + " --help' for more information.";
}

std::string VersionText() {
  return std::string(kProgramName) + " (Brimla Audio Converter) Release 1.0, Linux Edition\n";
}

// The text is kept by hand and nothing ties it to the code. The option names, the bit rates, the
// limits of --shard and --vbr-quality and the defaults all have to be changed here along with the
// parser. The program's name is spelled out too, where UsageHint and VersionText take it from
// kProgramName.
std::string HelpText() {
  // A raw string is printed exactly as it stands, with its indentation and line breaks. It ends at
  // the first closing bracket directly followed by a double quote, so that pair must not appear
  // inside the text.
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
tag and an ID3v2.4 tag (UTF-8, full-length title, artist and album, year, genre,
and the track number from the playlist's order); a WAV given on its own is
tagged with its file name as the title, as the shell does.

Every output is written under a hidden name in its folder (".NAME.part") and
renamed into place only when it is finished and tagged: a file under its final
name is always whole, even after the run was killed.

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
      --resume        go on after a run that was stopped or killed: skip a
                      file whose MP3 is complete (a killed run never leaves
                      an incomplete one under the final name), list it in
                      --playlist, and convert anything else again
                      Default: an existing MP3 is never replaced; the file is
                      reported as skipped.
  -r, --recursive     descend into the sub-folders of folder arguments
      --shard I/N     convert only part I of N (1 <= I <= N) of the files,
                      chosen by a stable hash of each file's path below its
                      argument: N runs with 1/N ... N/N, on one machine or
                      many, convert every file exactly once (with
                      --replaygain album, whole albums are shared out)

Tags:
      --id3v1-only    write only the ID3v1 tag, as the encoder shell does by
                      default (the same bytes as without ID3v2)
      --replaygain MODE
                      measure the loudness (EBU R 128, reference -18 LUFS)
                      of each MP3 as it is written, decoding it on the way
                      (no second pass), and write REPLAYGAIN_TRACK_GAIN and
                      REPLAYGAIN_TRACK_PEAK as ID3v2 TXXX frames; MODE album
                      also writes REPLAYGAIN_ALBUM_GAIN and _PEAK, an album
                      being the files of one folder with one album name (its
                      files appear together when the last one is done)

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
      --json          one JSON object per line on standard output, for job
                      runners' logs: "begin"; "started" (file, source,
                      target); "done" (seconds, audio_seconds, bytes);
                      "skipped" and "failed" (reason); "stopped"; "summary"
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
  parallel brimla-convert -q --shard {}/4 -o out/ music/ ::: 1 2 3 4
      the files in four shards, run side by side by GNU parallel (or
      on several hosts with parallel --sshlogin)
  brimla-convert -r --resume --json --replaygain album -o out/ ~/Recordings
      go on after a kill, with machine-readable progress and album gain
)";
}

} // namespace brimla::convert
