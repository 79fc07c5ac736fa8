// The command line of brimla-record: the device and folder, the recorder's
// splitting and format options that stand in for the ones the window
// stores, the schedule, and how the program reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brimla::record {

inline constexpr const char* kProgramName = "brimla-record";

// Exit statuses, as --help lists them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1; // the device, the folder or the disk failed
inline constexpr int kExitUsage = 2;

struct TRecordOptions {
  std::optional<std::string>
      Device;         // a number of --list-devices, or a name; unset: stored or default
  std::string OutDir; // empty: the stored output folder, else the current folder
  std::optional<bool> AutoTrack, AutoStart;
  std::optional<int> AllowMax;     // minutes; sets Allow Max
  std::optional<int> MinTrack;     // seconds
  std::optional<int> NoiseGate;    // the gate's level units
  std::optional<int> TimeGate;     // ms
  std::optional<int> Volume;       // percent, 25..400
  std::optional<int> Rate;         // Hz
  std::optional<int> Bits;         // 8 or 16
  std::optional<int> Channels;     // 1 or 2
  std::string NamesFile;           // empty: the stored track names
  std::optional<int64_t> Duration; // seconds
  std::optional<int> Until;        // minutes after midnight, local time
  bool NoSettings = false;
  bool Json = false;
  bool ListDevices = false;
  bool NoDbus = false;
  std::string DbusName; // empty: org.brimla.AudioRecorder
  bool Help = false;
  bool Version = false;
};

struct TParseResult {
  TRecordOptions Options;
  std::string Error; // not empty: a usage error
};

// Parses the whole argument vector (the program name first) with getopt_long.
TParseResult ParseArguments(const std::vector<std::string>& Args);

// "90", "1:30", "1:02:03" (seconds, m:ss, h:mm:ss); nullopt when not one of them.
std::optional<int64_t> ParseDuration(const std::string& Text);
// "HH:MM", 00:00 to 23:59: minutes after midnight.
std::optional<int> ParseClock(const std::string& Text);

std::string HelpText();
std::string VersionText();
std::string UsageHint();

} // namespace brimla::record
