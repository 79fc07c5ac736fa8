// A list that owns its track entries.
#pragma once

#include "formats/M3UData.h"

#include <memory>
#include <vector>

namespace brimla::formats {

class TM3UList {
public:
  TM3UList() = default;
  TM3UList(const TM3UList&) = delete;
  TM3UList& operator=(const TM3UList&) = delete;

  // Appends the entry and takes ownership; returns its index.
  int Add(std::unique_ptr<TM3UData> Entry);
  // The entry at Index, nullptr when there is none.
  TM3UData* Items(int Index) const;
  // Frees the entry at Index if there is one and removes the slot.
  void Delete(int Index);
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }

private:
  std::vector<std::unique_ptr<TM3UData>> FItems;
};

} // namespace brimla::formats
