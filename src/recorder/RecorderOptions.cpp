/*
 * Holds recorder settings as plain fields and moves them to and from the registry. The public
 * fields can be set to anything, so Clamp is what restores ranges and order; it runs after each
 * load and before each save. Time gates are kept in milliseconds but handed out in positions, with
 * a pair of rounding conversions between them. Named sets are subkeys of the options key holding
 * the same values, and their names are stored as one text. Saves gather values in a batch first,
 * which a caller can also share through SaveTo.
 */
#include "recorder/RecorderOptions.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/Registry.h"
#include "platform/SystemServices.h"

namespace brimla::recorder {

using platform::Registry;

namespace {

int Clamp16(int V) {
  return std::clamp(V, 0, 65535);
}

// Minimum and maximum of a pair of 16-bit values, in order.
void Order(int& Min, int& Max) {
  // Both values are limited before they are compared, and a reversed pair is swapped rather than
  // rejected: 300 and 200 become 200 and 300, -5 and 70000 become 0 and 65535.
  Min = Clamp16(Min);
  Max = Clamp16(Max);
  if (Min > Max) {
    std::swap(Min, Max);
  }
}

std::string Join(const std::vector<std::string>& Lines) {
  std::string s;
  for (size_t i = 0; i < Lines.size(); ++i) {
    s += (i ? "\r\n" : "") + Lines[i];
  }
  return s;
}

} // namespace

// Rounds to the nearest position: 300 ms x 2048 / 68800 is 8.93 and gives 9.
int TimeGateMsToPosition(int Ms) {
  return static_cast<int>(std::lround(static_cast<double>(Ms) * 2048.0 / 68800.0));
}

// Position 9 is 302.34 ms and gives 302. Rounding to whole milliseconds moves a value by at most
// half a millisecond, far less than half a position, so converting back gives the same position.
int TimeGatePositionToMs(int Position) {
  return static_cast<int>(std::lround(static_cast<double>(Position) * 68800.0 / 2048.0));
}

// The time-gate arguments are positions while the fields hold milliseconds: positions 2 and 20
// become 67 and 672. The other arguments are stored as given until the closing Clamp orders them.
TRecorderOptionsModel::TRecorderOptionsModel(int MinNoiseGate_, int MaxNoiseGate_,
                                             int MinTimeGatePos, int MaxTimeGatePos, int MinSec_,
                                             int MaxSec_, const std::string& Directory_)
    : MinNoiseGate(MinNoiseGate_), MaxNoiseGate(MaxNoiseGate_),
      MinTimeGateMSField(TimeGatePositionToMs(MinTimeGatePos)),
      MaxTimeGateMSField(TimeGatePositionToMs(MaxTimeGatePos)), MinSec(MinSec_), MaxSec(MaxSec_),
      Directory(Directory_) {
  SetCDAudio();
  Clamp();
}

// Returns positions, not milliseconds, despite the name. The result is at least 1 even if the
// field was set to 0 directly.
int TRecorderOptionsModel::MinTimeGateMS() const {
  return std::clamp(TimeGateMsToPosition(MinTimeGateMSField), 1, kMaxTimeGatePositions);
}

// The lower bound is the current minimum, so the returned range is never reversed, even when the
// fields were changed without a Clamp.
int TRecorderOptionsModel::MaxTimeGateMS() const {
  return std::clamp(TimeGateMsToPosition(MaxTimeGateMSField), MinTimeGateMS(),
                    kMaxTimeGatePositions);
}

void TRecorderOptionsModel::SetMinTimeGateMS(int Positions) {
  MinTimeGateMSField = Clamp16(TimeGatePositionToMs(Positions));
}

// Position 1951 is 65541 ms, which is cut to 65535; that is 1950.8 positions and still reads back
// as 1951.
void TRecorderOptionsModel::SetMaxTimeGateMS(int Positions) {
  MaxTimeGateMSField = Clamp16(TimeGatePositionToMs(Positions));
}

// The text must match exactly, thousands comma included; "48000" without it falls through to
// 44100.
int TRecorderOptionsModel::SampleRate() const {
  if (SampleRateText == "11,025") {
    return 11025;
  }
  if (SampleRateText == "16,000") {
    return 16000;
  }
  if (SampleRateText == "22,050") {
    return 22050;
  }
  if (SampleRateText == "36,000") {
    return 36000;
  }
  if (SampleRateText == "48,000") {
    return 48000;
  }
  return 44100;
}

std::string TRecorderOptionsModel::FormatText() const {
  return std::to_string(SampleRate()) + " Hz" + (Bits16() ? "; 16 Bits" : "; 8 Bits") +
         (Stereo() ? "; Stereo" : "; Mono");
}

void TRecorderOptionsModel::SetCDAudio() {
  Mode = "Stereo";
  Bits = "16";
  SampleRateText = "44,100";
}

// Each pair is ordered first, and the stricter lower limits come afterwards. Loads and saves rely
// on this, as stored numbers and directly set fields may hold any integer.
void TRecorderOptionsModel::Clamp() {
  Order(MinNoiseGate, MaxNoiseGate);
  Order(MinTimeGateMSField, MaxTimeGateMSField);
  Order(MinSec, MaxSec);
  Order(MinMin, MaxMin);
  // A time gate of no buffers would call every buffer silence.
  MinTimeGateMSField = std::max(MinTimeGateMSField, TimeGatePositionToMs(1));
  // Raising the minimum may have lifted it past the maximum, so the maximum follows: 0 and 10 ms
  // become 34 and 34.
  MaxTimeGateMSField = std::max(MaxTimeGateMSField, MinTimeGateMSField);
  // The longest track cannot be shorter than a minute.
  MinMin = std::max(MinMin, 1);
  // Same repair for minutes: a pair of 0 and 0 ends as 1 and 1.
  MaxMin = std::max(MaxMin, MinMin);
  LeadInSec = std::clamp(LeadInSec, 0, kMaxLeadInSec);
  SplitPauses = std::clamp(SplitPauses, 0, 2);
  PauseLeadInMs = std::clamp(PauseLeadInMs, 0, kMaxPauseLeadInMs);
}

// Replaces the list with the distinct, non-empty lines of Text in sorted order: "B", "A", "B" on
// three lines give A, B. Lines may end in LF or CR LF, and names differing only in case stay
// separate.
void TRecorderOptionsModel::SetNamesText(const std::string& Text) {
  MaxMinNames.clear();
  size_t start = 0;
  // Allowing start to equal the size covers text that ends in a line break; the empty line found
  // there is dropped.
  while (start <= Text.size()) {
    size_t end = Text.find('\n', start);
    std::string line = Text.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty() &&
        std::find(MaxMinNames.begin(), MaxMinNames.end(), line) == MaxMinNames.end()) {
      MaxMinNames.push_back(line);
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  std::sort(MaxMinNames.begin(), MaxMinNames.end());
}

std::string TRecorderOptionsModel::NamesText() const {
  return Join(MaxMinNames);
}

bool TRecorderOptionsModel::LoadFromKey(const std::string& Key, std::string* Error) {
  try {
    Registry& r = Registry::CurrentUser();
    // The current value is passed as the default of each read, so fields with no stored value stay
    // as they are.
    MinNoiseGate = r.ReadInteger(Key, "MinNoiseGate", MinNoiseGate);
    MaxNoiseGate = r.ReadInteger(Key, "MaxNoiseGate", MaxNoiseGate);
    MinTimeGateMSField = r.ReadInteger(Key, "MinTimeGate", MinTimeGateMSField);
    MaxTimeGateMSField = r.ReadInteger(Key, "MaxTimeGate", MaxTimeGateMSField);
    MinSec = r.ReadInteger(Key, "MinSec", MinSec);
    MaxSec = r.ReadInteger(Key, "MaxSec", MaxSec);
    MinMin = r.ReadInteger(Key, "MinMin", MinMin);
    MaxMin = r.ReadInteger(Key, "MaxMin", MaxMin);
    Mode = r.ReadString(Key, "Mode", Mode);
    Bits = r.ReadString(Key, "Bits", Bits);
    SampleRateText = r.ReadString(Key, "SampleRate", SampleRateText);
    Directory = r.ReadString(Key, "Directory", Directory);
    LeadInSec = r.ReadInteger(Key, "LeadIn", LeadInSec);
    SplitPauses = r.ReadInteger(Key, "SplitPauses", SplitPauses);
    PauseLeadInMs = r.ReadInteger(Key, "PauseLeadIn", PauseLeadInMs);
    Clamp();
    return true;
  } catch (const std::exception&) {
    // Fields read before the failure already hold new values while later ones hold old ones, so
    // this mix needs ordering and limiting too.
    Clamp();
    if (Error) {
      *Error = kReadError;
    }
    return false;
  }
}

// Clamps the model itself, not just what is written, so the caller's fields may change. The values
// only join the batch; writing it to the store is left to the caller.
void TRecorderOptionsModel::SaveTo(platform::RegistryBatch& B, const std::string& Key) {
  Clamp();
  B.WriteInteger(Key, "MinNoiseGate", MinNoiseGate);
  B.WriteInteger(Key, "MaxNoiseGate", MaxNoiseGate);
  B.WriteInteger(Key, "MinTimeGate", MinTimeGateMSField);
  B.WriteInteger(Key, "MaxTimeGate", MaxTimeGateMSField);
  B.WriteInteger(Key, "MinSec", MinSec);
  B.WriteInteger(Key, "MaxSec", MaxSec);
  B.WriteInteger(Key, "MinMin", MinMin);
  B.WriteInteger(Key, "MaxMin", MaxMin);
  B.WriteString(Key, "Mode", Mode);
  B.WriteString(Key, "Bits", Bits);
  B.WriteString(Key, "SampleRate", SampleRateText);
  B.WriteString(Key, "Directory", Directory);
  B.WriteInteger(Key, "LeadIn", LeadInSec);
  B.WriteInteger(Key, "SplitPauses", SplitPauses);
  B.WriteInteger(Key, "PauseLeadIn", PauseLeadInMs);
}

// Error is set only on failure, and an exception counts as a failed write, so callers need to
// check just the result.
bool TRecorderOptionsModel::SaveToKey(const std::string& Key, std::string* Error) {
  bool ok = false;
  try {
    platform::RegistryBatch b;
    SaveTo(b, Key);
    ok = Registry::CurrentUser().Write(b);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok && Error) {
    *Error = kWriteError;
  }
  return ok;
}

bool TRecorderOptionsModel::SaveAs(const std::string& Name, std::string* Error) {
  if (Name.empty()) {
    if (Error) {
      *Error = "Please enter Name!";
    }
    return false;
  }
  // The name joins the list once, and saving under an existing name overwrites that set. The list
  // entry and MaxMinName stay in the model even if the writes below fail.
  if (std::find(MaxMinNames.begin(), MaxMinNames.end(), Name) == MaxMinNames.end()) {
    MaxMinNames.push_back(Name);
    std::sort(MaxMinNames.begin(), MaxMinNames.end());
  }
  MaxMinName = Name;
  bool ok = SaveToKey(std::string(kOptionsKey) + "\\" + Name, Error);
  // The name list is written even when the set itself failed; &= does not short-circuit, and one
  // failure is enough to return false.
  ok &= Registry::CurrentUser().WriteString(kOptionsKey, "AutoTrackNames", NamesText());
  if (!ok && Error && Error->empty()) {
    *Error = kWriteError;
  }
  return ok;
}

bool TRecorderOptionsModel::LoadSet(const std::string& Name) {
  if (Name.empty()) {
    return false;
  }
  // The name is taken over before the load and stays chosen if the load fails. Values missing from
  // the set keep what is in effect now.
  MaxMinName = Name;
  return LoadFromKey(std::string(kOptionsKey) + "\\" + Name);
}

bool TRecorderOptionsModel::LoadForDialog(const std::string& NamesKey, std::string* Error) {
  std::string error;
  const bool ok = LoadFromKey(kOptionsKey, &error);
  if (!ok && Error) {
    *Error = error.empty() ? kReadError : error;
  }
  SetNamesText(Registry::CurrentUser().ReadString(NamesKey, "AutoTrackNames", NamesText()));
  // The chosen set is loaded last, so its limits and format override those just read from the
  // options key. The result still reports only the options key load.
  if (!MaxMinName.empty()) {
    LoadSet(MaxMinName);
  }
  return ok;
}

bool TRecorderOptionsModel::SaveFromDialog(std::string* Error) {
  Clamp();
  std::string error;
  // The writes run in order and stop at the first failure, so earlier ones remain in the store.
  // With no set chosen the middle step counts as done. A failed name list leaves error empty,
  // which is why the general message stands in below.
  const bool ok =
      SaveToKey(kOptionsKey, &error) &&
      (MaxMinName.empty() || SaveToKey(std::string(kOptionsKey) + "\\" + MaxMinName, &error)) &&
      Registry::CurrentUser().WriteString(kOptionsKey, "AutoTrackNames", NamesText());
  if (!ok && Error) {
    *Error = error.empty() ? kWriteError : error;
  }
  return ok;
}

std::string TRecorderOptionsModel::MakeDirectory(const std::string& Folder) {
  // An empty name is refused before any folder call and gets the same message as a failed one.
  if (Folder.empty() || !platform::CreateFolders(Folder)) {
    return "Unable to create the path \"" + Folder + "\".";
  }
  return {};
}

// --- Audio Source Data ----------------------------------------------------------------------

bool TAudioFileInfoModel::LoadFromKey(const std::string& Key) {
  try {
    Registry& r = Registry::CurrentUser();
    const std::string k = Key + "\\Audio File Data";
    Artist = r.ReadString(k, "Artist", Artist);
    Album = r.ReadString(k, "Album", Album);
    Name = r.ReadString(k, "Name", Name);
    // A stored year outside 0..9999 is pulled to the nearer end, so 12000 loads as 9999.
    Year = std::clamp(r.ReadInteger(k, "Year", Year), 0, 9999);
    Genre = r.ReadString(k, "Genre", Genre);
    Path = r.ReadString(k, "Path", Path);
    ArtistOn = r.ReadBool(k, "ArtistOn", ArtistOn);
    AlbumOn = r.ReadBool(k, "AlbumOn", AlbumOn);
    NameOn = r.ReadBool(k, "NameOn", NameOn);
    YearOn = r.ReadBool(k, "YearOn", YearOn);
    GenreOn = r.ReadBool(k, "GenreOn", GenreOn);
    PathOn = r.ReadBool(k, "PathOn", PathOn);
    return true;
  } catch (const std::exception&) {
    // Fields read before the exception keep their new values; nothing is rolled back.
    return false;
  }
}

// Writes the fields as they are, without limiting Year; the range is applied on loading. Each text
// is stored even if its On flag is false, so switching a field off does not lose its content.
void TAudioFileInfoModel::SaveTo(platform::RegistryBatch& B, const std::string& Key) const {
  const std::string k = Key + "\\Audio File Data";
  B.WriteString(k, "Artist", Artist);
  B.WriteString(k, "Album", Album);
  B.WriteString(k, "Name", Name);
  B.WriteInteger(k, "Year", Year);
  B.WriteString(k, "Genre", Genre);
  B.WriteString(k, "Path", Path);
  B.WriteBool(k, "ArtistOn", ArtistOn);
  B.WriteBool(k, "AlbumOn", AlbumOn);
  B.WriteBool(k, "NameOn", NameOn);
  B.WriteBool(k, "YearOn", YearOn);
  B.WriteBool(k, "GenreOn", GenreOn);
  B.WriteBool(k, "PathOn", PathOn);
}

// Reports a refused write and an exception alike as false, without a message; any wording for the
// user is up to the caller.
bool TAudioFileInfoModel::SaveToKey(const std::string& Key) const {
  try {
    platform::RegistryBatch b;
    SaveTo(b, Key);
    return Registry::CurrentUser().Write(b);
  } catch (const std::exception&) {
    return false;
  }
}

} // namespace brimla::recorder
