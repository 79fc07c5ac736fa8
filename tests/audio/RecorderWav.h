// Reads a recorded WAVE file back chunk by chunk, independently of our own
// reader, so the recorder tests check the bytes on disk.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "support/TestSupport.h"

namespace brimla::test {

struct TWavOnDisk {
  bool Riff = false;       // "RIFF" .... "WAVE"
  uint32_t RiffSize = 0;   // as the header says
  uint64_t FileSize = 0;   // as the file is
  bool HaveFormat = false; // "fmt " seen
  uint16_t Tag = 0, Channels = 0, BlockAlign = 0, Bits = 0;
  uint32_t Rate = 0, AvgBytes = 0;
  uint32_t DataSize = 0; // the "data" chunk's size field
  uint64_t DataOffset = 0;
  std::string Data; // the data bytes the file holds (at most DataSize)
  bool HaveFact = false;
  uint32_t FactSamples = 0;

  // A finished file: sizes agree with each other and with the file.
  bool Consistent() const {
    return Riff && HaveFormat && RiffSize + 8ull == FileSize && Data.size() == DataSize;
  }
};

inline uint32_t Le32(const std::string& S, size_t At) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = (v << 8) | static_cast<uint8_t>(S[At + static_cast<size_t>(i)]);
  }
  return v;
}
inline uint16_t Le16(const std::string& S, size_t At) {
  return static_cast<uint16_t>(static_cast<uint8_t>(S[At]) |
                               (static_cast<uint8_t>(S[At + 1]) << 8));
}

inline TWavOnDisk ReadWav(const std::string& Path) {
  TWavOnDisk w;
  std::string s = ReadFileBytes(Path);
  w.FileSize = s.size();
  if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) {
    return w;
  }
  w.Riff = true;
  w.RiffSize = Le32(s, 4);
  size_t pos = 12;
  while (pos + 8 <= s.size()) {
    std::string id = s.substr(pos, 4);
    uint32_t size = Le32(s, pos + 4);
    size_t body = pos + 8;
    if (id == "fmt " && body + 16 <= s.size()) {
      w.HaveFormat = true;
      w.Tag = Le16(s, body);
      w.Channels = Le16(s, body + 2);
      w.Rate = Le32(s, body + 4);
      w.AvgBytes = Le32(s, body + 8);
      w.BlockAlign = Le16(s, body + 12);
      w.Bits = Le16(s, body + 14);
    } else if (id == "data") {
      w.DataSize = size;
      w.DataOffset = body;
      w.Data = s.substr(body, std::min<size_t>(size, s.size() - body));
    } else if (id == "fact" && body + 4 <= s.size()) {
      w.HaveFact = true;
      w.FactSamples = Le32(s, body);
    }
    pos = body + size + (size & 1);
  }
  return w;
}

} // namespace brimla::test
