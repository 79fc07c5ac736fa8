// The track-name dialog without its window: how the next track is named.
#pragma once

#include <string>
#include <vector>

namespace brimla::platform {
class RegistryBatch;
}

namespace brimla::recorder {

class TTrackNamesModel {
public:
  enum class TUse { None, Default, List };

  TUse Use = TUse::List;
  std::string DefaultName;
  std::vector<std::string> TrackNames; // the list, one name per line

  // The name for the number text N ("%.3d" of the track counter): the
  // list's first line (consumed; an empty line gives "Track" + N), else the
  // default name + N, else "Track" + N.
  std::string NextTrackName(const std::string& N);
  // Whether the next name carries the track number (not a listed name), so
  // that another number gives another name.
  bool NextNameIsNumbered() const { return !(Use == TUse::List && !TrackNames.empty()); }

  // DefaultName and TrackNameList (lines joined by CR LF) under Key; the
  // choice of names under TrackNameUse. Failures are swallowed.
  void LoadFromKey(const std::string& Key);
  void SaveToKey(const std::string& Key) const;
  void SaveTo(platform::RegistryBatch& Batch, const std::string& Key) const;
  std::string ListText() const;
  void SetListText(const std::string& Text);
};

} // namespace brimla::recorder
