// The track list of both programs without its widget: one display line per
// track and, at the same index, that track's entry. Views follow the change
// notifications; every operation changes lines and entries together.
#pragma once

#include "formats/M3UData.h"
#include "formats/M3UList.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brimla::formats {

// Raised when a playlist file cannot be created.
class EFCreateError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// What changed: rows First..Last were inserted, were removed, or had their
// text changed; Reset means the whole content was replaced.
struct TListChange {
  enum class TKind { Inserted, Removed, Changed, Reset };
  TKind Kind = TKind::Reset;
  int First = 0;
  int Last = -1;
};

class TM3uListBox {
public:
  TM3uListBox() = default;
  virtual ~TM3uListBox() = default;
  TM3uListBox(const TM3uListBox&) = delete;
  TM3uListBox& operator=(const TM3uListBox&) = delete;

  // Appends the line and a clone of Entry; the caller keeps Entry.
  void Add(const std::string& Text, const TM3UData& Entry);
  // Deletes the first line equal to Text (ignoring case) and its entry.
  void Remove(const std::string& Text);
  // Frees the entry at Index and deletes its line; out of range does nothing.
  void Delete(int Index);
  void Clear();

  virtual int Count() const;
  // The entry at Index, nullptr when there is none.
  virtual TM3UData* Data(int Index) const;
  // Writes the whole list; an empty box writes nothing and leaves the file alone.
  virtual void SaveToFile(const std::string& FileName);
  // Creates or truncates the file and writes the entries First to Last.
  // Throws EFCreateError when the file cannot be created; a later write
  // error ends the writing silently.
  virtual void SaveRangeToFile(const std::string& FileName, int First, int Last);
  // Replaces the content by the playlist in the file; a missing or unreadable
  // file leaves what was read so far (nothing for a missing file).
  virtual void LoadFromFile(const std::string& FileName);

  // The display line at Index (empty when out of range), and its change.
  std::string Strings(int Index) const;
  void SetStrings(int Index, const std::string& Text);
  const std::vector<std::string>& Lines() const { return FLines; }

  // The current line, -1 for none; kept on the same track as lines come and go.
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int Index);

  // Sent before and after every change, for views to follow.
  std::function<void(const TListChange&)> OnChanging;
  std::function<void(const TListChange&)> OnChanged;

private:
  void Notify(const std::function<void(const TListChange&)>& Event, TListChange::TKind Kind,
              int First, int Last) const;
  void AddOwned(std::string Text, std::unique_ptr<TM3UData> Entry);

  std::vector<std::string> FLines;
  TM3UList FItems;
  int FItemIndex = -1;
};

} // namespace brimla::formats
