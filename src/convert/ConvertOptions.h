// The command line of brimla-convert: what to convert, where to, and the MP3
// options that stand in for the ones the encoder shell stores.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "encoders/FhgOptions.h"

namespace brimla::convert {

inline constexpr const char* kProgramName = "brimla-convert";

// What to do when the output file exists already. Resume is Skip for a
// complete MP3 and a new conversion for anything else under that name.
enum class TExisting { Refuse, Skip, Overwrite, Resume };

enum class TReplayGain { None, Track, Album };

struct TConvertOptions {
  std::vector<std::string> Inputs;
  std::string OutDir; // empty: beside each source
  int Jobs = 0;       // 0: one per processor
  bool Recursive = false;
  bool Decode = false;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;
  std::string Playlist; // empty: none written
  TExisting Existing = TExisting::Refuse;
  // --shard I/N: only the sources whose stable hash falls into part I (1..N).
  int ShardIndex = 0; // 0: every source
  int ShardCount = 0;
  bool Json = false;      // one JSON object per line instead of text
  bool Id3v1Only = false; // without the ID3v2.4 tag
  TReplayGain ReplayGain = TReplayGain::None;

  // MP3 options given on the command line; the rest come from the store.
  std::optional<encoders::TBMMP3EncoderType> Encoder;
  std::optional<int> Bitrate;    // kbit/s
  std::optional<int> Mode;       // nMode: 0 stereo, 1 joint, 2 dual, 3 mono
  std::optional<int> VbrQuality; // 0 (best) to 9
  std::optional<bool> Copyright;
  std::optional<bool> Original;
  std::optional<bool> Crc;
  std::optional<bool> Private;
};

struct TParseResult {
  TConvertOptions Options;
  std::string Error; // not empty: a usage error
};

// Parses the arguments after the program name.
TParseResult ParseArguments(const std::vector<std::string>& Args);

// The --help text.
std::string HelpText();
std::string VersionText();
// One line pointing to --help, after a usage error.
std::string UsageHint();

} // namespace brimla::convert
