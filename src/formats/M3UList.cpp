/*
 * Keeps entries in insertion order behind checked indices. Deleting one moves the later entries
 * down an index, but pointers to them stay valid.
 */
#include "formats/M3UList.h"

namespace brimla::formats {

int TM3UList::Add(std::unique_ptr<TM3UData> Entry) {
  FItems.push_back(std::move(Entry));
  return Count() - 1;
}

TM3UData* TM3UList::Items(int Index) const {
  if (Index < 0 || Index >= Count())
    return nullptr;
  return FItems[static_cast<std::size_t>(Index)].get();
}

void TM3UList::Delete(int Index) {
  if (Index < 0 || Index >= Count())
    return;
  FItems.erase(FItems.begin() + Index);
}

void TM3UList::Clear() {
  FItems.clear();
}

} // namespace brimla::formats
