#include "recorder/SelectTrackNames.h"

#include <stdexcept>

#include "platform/Registry.h"

namespace brimla::recorder {

std::string TTrackNamesModel::NextTrackName(const std::string& N) {
  // A list that has run out falls through to "Track" + N, even when DefaultName is set.
  if (Use == TUse::List && !TrackNames.empty()) {
    std::string first = TrackNames.front();
    TrackNames.erase(TrackNames.begin()); // each listed name is used once
    return first.empty() ? "Track" + N : first;
  }
  if (Use == TUse::Default) {
    return DefaultName.empty() ? "Track" + N : DefaultName + N;
  }
  return "Track" + N;
}

std::string TTrackNamesModel::ListText() const {
  std::string s;
  for (size_t i = 0; i < TrackNames.size(); ++i) {
    if (i > 0) {
      s += "\r\n";
    }
    s += TrackNames[i];
  }
  return s;
}

void TTrackNamesModel::SetListText(const std::string& Text) {
  TrackNames.clear();
  if (Text.empty()) {
    return;
  }
  size_t start = 0;
  while (true) {
    size_t end = Text.find('\n', start);
    std::string line = Text.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    TrackNames.push_back(line);
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  // A text ending in a line break holds no empty last line.
  if (!TrackNames.empty() && TrackNames.back().empty() && Text.back() == '\n') {
    // Only one empty line is dropped: "A\r\n" gives just "A", while "A\r\n\r\n" gives "A" and an
    // empty name.
    TrackNames.pop_back();
  }
}

void TTrackNamesModel::LoadFromKey(const std::string& Key) {
  try {
    auto& r = platform::Registry::CurrentUser();
    DefaultName = r.ReadString(Key, "DefaultName", DefaultName);
    SetListText(r.ReadString(Key, "TrackNameList", ListText()));
    int use = r.ReadInteger(Key, "TrackNameUse", static_cast<int>(Use));
    if (use >= 0 && use <= 2) {
      Use = static_cast<TUse>(use);
    }
  } catch (const std::exception&) {
    // The controls keep their values.
  }
}

void TTrackNamesModel::SaveTo(platform::RegistryBatch& B, const std::string& Key) const {
  B.WriteString(Key, "DefaultName", DefaultName);
  B.WriteString(Key, "TrackNameList", ListText());
  B.WriteInteger(Key, "TrackNameUse", static_cast<int>(Use));
}

void TTrackNamesModel::SaveToKey(const std::string& Key) const {
  try {
    platform::RegistryBatch b;
    SaveTo(b, Key);
    platform::Registry::CurrentUser().Write(b);
  } catch (const std::exception&) {
    // The names stay in force for this session; the store keeps the old
    // ones, as when Write itself fails.
  }
}

} // namespace brimla::recorder
