// What the recorder keeps of its General Options and Audio Source Data
// dialogs without their windows: the limits of the split sliders, the
// recording format, the output folder, the named sets of limits, and the
// descriptive fields that go into the playlist entries of new tracks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brimla::platform {
class RegistryBatch;
}

namespace brimla::recorder {

inline constexpr const char* kOptionsKey = "SOFTWARE\\Brimla\\Brimla Audio Recorder\\Options";

// One time-gate position is 68800 / 2048 = 33.59375 ms.
int TimeGateMsToPosition(int Ms);
int TimeGatePositionToMs(int Position);
// The largest time gate the options accept: 65535 ms, 1951 positions.
inline constexpr int kMaxTimeGatePositions = 1951;

class TRecorderOptionsModel {
public:
  // The defaults in effect come from the main window's design ranges.
  TRecorderOptionsModel(int MinNoiseGate, int MaxNoiseGate, int MinTimeGatePos, int MaxTimeGatePos,
                        int MinSec, int MaxSec, const std::string& Directory);

  // Values, each a 16-bit unsigned number; every setter clamps and keeps
  // each minimum at or below its maximum.
  int MinNoiseGate = 20, MaxNoiseGate = 200;
  int MinTimeGateMSField = 67, MaxTimeGateMSField = 672; // the fields, milliseconds
  int MinSec = 1, MaxSec = 180;
  int MinMin = 5, MaxMin = 74;
  std::string Mode = "Stereo";
  std::string Bits = "16";
  std::string SampleRateText = "44,100";
  std::string Directory;
  std::vector<std::string> MaxMinNames; // named sets, kept sorted
  std::string MaxMinName;               // the combo's text
  // Auto Start begins a track this many seconds before its sound (0..30).
  int LeadInSec = 0;
  // Where Auto Track cuts a pause: a TPausePlacement (0 when the pause is
  // found, 1 in its middle, 2 just before the next sound), and for the last
  // two the silence the next track keeps before its sound, in ms.
  int SplitPauses = 0;
  int PauseLeadInMs = 500;
  static constexpr int kMaxLeadInSec = 30;
  static constexpr int kMaxPauseLeadInMs = 30000;

  // The time-gate range in positions (the properties), clamped to 1..1951.
  int MinTimeGateMS() const;
  int MaxTimeGateMS() const;
  void SetMinTimeGateMS(int Positions);
  void SetMaxTimeGateMS(int Positions);

  // The format as the recorder takes it.
  bool Stereo() const { return Mode != "Mono"; }
  bool Bits16() const { return Bits != "8"; }
  // "11,025" 11025 ... "48,000" 48000; any other text 44100.
  int SampleRate() const;
  // "%d Hz" "; 16 Bits" / "; 8 Bits" "; Stereo" / "; Mono".
  std::string FormatText() const;
  // The CD-audio format button.
  void SetCDAudio();

  // Store. Load keeps the current value for every missing or unreadable
  // value and brings the rest back into range; false with Error set when
  // the store could not be read or written.
  bool LoadFromKey(const std::string& Key, std::string* Error = nullptr);
  bool SaveToKey(const std::string& Key, std::string* Error = nullptr);
  // The same values added to a batch of the caller's.
  void SaveTo(platform::RegistryBatch& Batch, const std::string& Key);
  // Named sets: subkeys of the options key; the list is AutoTrackNames.
  bool SaveAs(const std::string& Name, std::string* Error = nullptr);
  bool LoadSet(const std::string& Name);
  void SetNamesText(const std::string& Text); // lines joined by CR LF
  std::string NamesText() const;

  // Brings every value back into range.
  void Clamp();

  // The General Options dialog opens: the options key, the list of named
  // sets kept under NamesKey, the chosen set. False with Error set when the
  // options could not be read (the values in effect stay).
  bool LoadForDialog(const std::string& NamesKey, std::string* Error);
  // Its OK: the values brought into range and written to the options key,
  // to the chosen set's subkey and the list of names; false with Error set
  // at the first write that failed.
  bool SaveFromDialog(std::string* Error);
  // Makes Folder with its parents (the dialog's Create Folder); "" or the
  // message to show.
  static std::string MakeDirectory(const std::string& Folder);

  static constexpr const char* kReadError =
      "Can't read Recorder Options for Brimla Audio Recorder!";
  static constexpr const char* kWriteError =
      "Can't write Recorder Options for Brimla Audio Recorder!";
};

// Audio Source Data: the fields a new track's playlist entry takes, and the
// path that, when set, redirects new tracks to another folder.
struct TAudioFileInfoModel {
  std::string Artist, Album, Name, Genre, Path;
  int Year = 2003;
  bool ArtistOn = true, AlbumOn = true, NameOn = true, YearOn = true, GenreOn = true, PathOn = true;

  // Under the subkey "Audio File Data" of Key.
  bool LoadFromKey(const std::string& Key);
  bool SaveToKey(const std::string& Key) const;
  void SaveTo(platform::RegistryBatch& Batch, const std::string& Key) const;
};

} // namespace brimla::recorder
