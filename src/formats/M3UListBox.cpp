/*
 * Keeps the lines of a list and their track entries in two lists matched by index, and stores both
 * as playlist text. Changes to the content are framed by OnChanging before and OnChanged after,
 * with the same kind and range. AddOwned is where both lists grow; it raises no event, so Add and
 * LoadFromFile do that around it. In a file, a track's "#" lines come before its own line: saving
 * writes them in that order, and loading gathers them until a line without "#" completes the
 * track.
 */
#include "formats/M3UListBox.h"

#include "formats/StringFunc.h"
#include "platform/Fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace brimla::formats {

namespace {

// Keys of the playlist, in the order a "#" line is matched against them.
// "Foramt" is the key's spelling in every playlist these programs exchange.
enum TKey { kArtist, kAlbum, kPath, kName, kYear, kFormat, kEncoder, kGenre, kFName, kKeyCount };
// Indexed by TKey, so a new key needs its place in both lists. No key is the beginning of another,
// so at most one fits a line.
const std::array<std::string, kKeyCount> kKeys = {
    "#EXTINF:Artist=", "#EXTINF:Album=",   "#EXTINF:Path=",  "#EXTINF:Name=", "#EXTINF:Year=",
    "#EXTINF:Foramt=", "#EXTINF:Encoder=", "#EXTINF:Genre=", "#EXTINF:FName="};

// Reads lines ending in CR LF, LF or CR; the last line may lack its end.
class TLineReader {
public:
  explicit TLineReader(int Fd) : FFd(Fd), FBuf(64 * 1024) {}

  // False at the end of the file or on a read error.
  bool ReadLine(std::string& Line) {
    Line.clear();
    bool Any = false;
    while (true) {
      // Any is true when the file ends inside a line, so an unfinished last line is still
      // delivered. The next call then returns false.
      if (FPos == FLen && !Refill())
        return Any;
      // The LF of a CR LF pair is dropped on the next round, because the CR may be the last byte
      // of one buffer and the LF the first of the next. In "A\r\nB" the first call stops behind
      // the CR, and the second skips the LF and returns "B".
      if (FSkipLF) {
        FSkipLF = false;
        if (FBuf[FPos] == '\n') {
          ++FPos;
          continue;
        }
      }
      const char* Start = FBuf.data() + FPos;
      const char* End = FBuf.data() + FLen;
      const char* P = static_cast<const char*>(std::memchr(Start, '\n', FLen - FPos));
      if (P == nullptr)
        P = End;
      // Looking for CR only in front of the LF found above makes P the earlier of the two line
      // ends.
      if (const void* Cr = std::memchr(Start, '\r', static_cast<std::size_t>(P - Start)))
        P = static_cast<const char*>(Cr);
      // Without a line end in the buffer, P is End: this part is kept and the loop refills, so a
      // line may be longer than the buffer.
      Line.append(Start, P);
      Any = true;
      FPos = static_cast<std::size_t>(P - FBuf.data());
      if (P != End) {
        FSkipLF = *P == '\r';
        ++FPos;
        return true;
      }
    }
  }

private:
  // Overwrites the buffer, so it may run only once FPos has reached FLen. End of file and a read
  // error both give false.
  bool Refill() {
    while (true) {
      const ssize_t N = ::read(FFd, FBuf.data(), FBuf.size());
      if (N < 0 && errno == EINTR)
        continue;
      if (N <= 0)
        return false;
      FPos = 0;
      FLen = static_cast<std::size_t>(N);
      return true;
    }
  }

  int FFd;
  std::vector<char> FBuf;
  std::size_t FPos = 0;
  std::size_t FLen = 0;
  bool FSkipLF = false;
};

// Buffered writer that stops at the first failed write.
class TLineWriter {
public:
  // The extra 4096 bytes leave room for the line that crosses the flush limit, as the size is
  // checked only after appending.
  explicit TLineWriter(int Fd) : FFd(Fd) { FBuf.reserve(kFlushAt + 4096); }
  void Line(const std::string& A, const std::string& B = std::string()) {
    if (FFailed)
      return;
    FBuf += A;
    FBuf += B;
    FBuf += "\r\n";
    if (FBuf.size() >= kFlushAt)
      Flush();
  }
  bool Flush() {
    std::size_t Done = 0;
    while (!FFailed && Done < FBuf.size()) {
      // write may take only part of the data; Done marks where the next attempt goes on.
      const ssize_t N = ::write(FFd, FBuf.data() + Done, FBuf.size() - Done);
      if (N < 0 && errno == EINTR)
        continue;
      if (N <= 0)
        FFailed = true;
      else
        Done += static_cast<std::size_t>(N);
    }
    FBuf.clear();
    return !FFailed;
  }
  bool Failed() const { return FFailed; }

private:
  static constexpr std::size_t kFlushAt = 64 * 1024;
  int FFd;
  std::string FBuf;
  bool FFailed = false;
};

} // namespace

// Calls the handler directly, so it has finished before the change goes on. A Reset passes 0 and
// -1, an empty range.
void TM3uListBox::Notify(const std::function<void(const TListChange&)>& Event,
                         TListChange::TKind Kind, int First, int Last) const {
  if (Event)
    Event(TListChange{Kind, First, Last});
}

int TM3uListBox::Count() const {
  return static_cast<int>(FLines.size());
}

TM3UData* TM3uListBox::Data(int Index) const {
  return FItems.Items(Index);
}

std::string TM3uListBox::Strings(int Index) const {
  if (Index < 0 || Index >= Count())
    return std::string();
  return FLines[static_cast<std::size_t>(Index)];
}

void TM3uListBox::SetStrings(int Index, const std::string& Text) {
  if (Index < 0 || Index >= Count())
    return;
  Notify(OnChanging, TListChange::TKind::Changed, Index, Index);
  FLines[static_cast<std::size_t>(Index)] = Text;
  Notify(OnChanged, TListChange::TKind::Changed, Index, Index);
}

// An index outside the list clears the selection to -1; no event is raised.
void TM3uListBox::SetItemIndex(int Index) {
  FItemIndex = Index >= 0 && Index < Count() ? Index : -1;
}

void TM3uListBox::AddOwned(std::string Text, std::unique_ptr<TM3UData> Entry) {
  // Make room in both lists first so that a failed allocation leaves them equal.
  if (FLines.size() == FLines.capacity())
    FLines.reserve(std::max<std::size_t>(16, FLines.capacity() * 2));
  // If this throws, FLines hasn't grown yet. The push_back after it has spare capacity and only
  // moves a string, so it can't fail and leave an entry without a line.
  FItems.Add(std::move(Entry));
  FLines.push_back(std::move(Text));
}

void TM3uListBox::Add(const std::string& Text, const TM3UData& Entry) {
  const int At = Count();
  // Cloned before OnChanging, so a failed copy doesn't leave that event without its OnChanged.
  auto Copy = Entry.Clone();
  Notify(OnChanging, TListChange::TKind::Inserted, At, At);
  AddOwned(Text, std::move(Copy));
  Notify(OnChanged, TListChange::TKind::Inserted, At, At);
}

// Ignores case and removes only the first match.
void TM3uListBox::Remove(const std::string& Text) {
  if (Count() == 0)
    return;
  const std::string Wanted = TStringFunc::UpperCase(Text);
  for (int I = 0; I < Count(); ++I) {
    const std::string& Line = FLines[static_cast<std::size_t>(I)];
    // The cheap length test spares most lines the conversion to upper case. Line refers into
    // FLines and is invalid after Delete, hence the immediate return.
    if (Line.size() == Text.size() && TStringFunc::UpperCase(Line) == Wanted) {
      Delete(I);
      return;
    }
  }
}

void TM3uListBox::Delete(int Index) {
  if (Count() == 0 || Index < 0 || Index >= Count())
    return;
  Notify(OnChanging, TListChange::TKind::Removed, Index, Index);
  FItems.Delete(Index);
  FLines.erase(FLines.begin() + Index);
  // Keeps the selection on the same track: with 5 selected, deleting 3 makes it 4, and deleting 5
  // makes it -1. This is settled before OnChanged, so handlers see the new index.
  if (FItemIndex == Index)
    FItemIndex = -1;
  else if (FItemIndex > Index)
    --FItemIndex;
  Notify(OnChanged, TListChange::TKind::Removed, Index, Index);
}

void TM3uListBox::Clear() {
  Notify(OnChanging, TListChange::TKind::Reset, 0, -1);
  FItems.Clear();
  FLines.clear();
  FItemIndex = -1;
  Notify(OnChanged, TListChange::TKind::Reset, 0, -1);
}

// An empty list creates no file and leaves an existing one untouched.
void TM3uListBox::SaveToFile(const std::string& FileName) {
  if (Count() > 0)
    SaveRangeToFile(FileName, 0, Count() - 1);
}

void TM3uListBox::SaveRangeToFile(const std::string& FileName, int First, int Last) {
  const int Fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (Fd < 0)
    throw EFCreateError("Cannot create file \"" + FileName + "\". " + std::strerror(errno));
  platform::Fd Closer(Fd);
  TLineWriter W(Fd);
  for (int I = First; I <= Last && !W.Failed(); ++I) {
    const TM3UData* E = Data(I);
    if (E == nullptr)
      break;
    // Empty values need no line, since the loader starts each track with empty texts.
    auto Optional = [&W](TKey Key, const std::string& Value) {
      if (!Value.empty())
        W.Line(kKeys[Key], Value);
    };
    Optional(kArtist, E->Artist());
    Optional(kAlbum, E->Album());
    Optional(kPath, E->Path());
    Optional(kName, E->Name());
    // "0" is left out and loads as an empty year, which WriteTag treats the same way.
    if (E->Year() != "0")
      W.Line(kKeys[kYear], E->Year());
    Optional(kFormat, E->Format());
    Optional(kEncoder, E->Encoder());
    Optional(kGenre, E->Genre());
    Optional(kFName, E->FName());
    // Both flags are written even when 0, because the loader carries them over: without the line,
    // a track would inherit a 1 from the one before.
    W.Line("#EXTINF:RelativePath=", E->RelativePath() ? "1" : "0");
    W.Line("#EXTINF:Played=", E->Played() ? "1" : "0");
    // Has to be last, as this line makes the loader create the entry.
    W.Line(FLines[static_cast<std::size_t>(I)]);
  }
  W.Flush();
}

// The old content goes first, so a file that can't be opened leaves an empty list, with both
// events raised and no exception for it.
void TM3uListBox::LoadFromFile(const std::string& FileName) {
  Notify(OnChanging, TListChange::TKind::Reset, 0, -1);
  FItems.Clear();
  FLines.clear();
  FItemIndex = -1;
  try {
    platform::Fd Fd(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (Fd.Get() >= 0) {
      std::array<std::string, kKeyCount> Pending;
      bool Played = false;
      bool RelativePath = false;
      TLineReader Reader(Fd.Get());
      std::string Line;
      while (Reader.ReadLine(Line)) {
        // An empty line carries nothing; the tracks behind it still load.
        if (Line.empty())
          continue;
        if (Line[0] != '#') {
          AddOwned(std::move(Line),
                   std::make_unique<TM3UData>(Pending[kArtist], Pending[kAlbum], Pending[kPath],
                                              Pending[kName], Played, Pending[kYear],
                                              Pending[kFormat], Pending[kEncoder], Pending[kGenre],
                                              Pending[kFName], RelativePath));
          // Unlike the flags, texts belong to one track; otherwise a track without an artist would
          // get the previous one's.
          for (auto& P : Pending)
            P.clear();
          Line = std::string();
          continue;
        }
        bool Matched = false;
        for (int K = 0; K < kKeyCount && !Matched; ++K) {
          const std::string& Key = kKeys[static_cast<std::size_t>(K)];
          if (TStringFunc::StartsWithText(Key, Line)) {
            Line.erase(0, std::min(Key.size(), Line.size()));
            // The text behind the key is kept as it stands, so "#EXTINF:Year=1999" stores "1999";
            // a repeated key replaces the earlier value.
            Pending[static_cast<std::size_t>(K)] = std::move(Line);
            Line = std::string();
            Matched = true;
          }
        }
        if (Matched)
          continue;
        // Flags carry over into every later block until changed.
        if (Line == "#EXTINF:Played=0")
          Played = false;
        else if (Line == "#EXTINF:Played=1")
          Played = true;
        else if (Line == "#EXTINF:RelativePath=0")
          RelativePath = false;
        else if (Line == "#EXTINF:RelativePath=1")
          RelativePath = true;
      }
    }
  } catch (const std::exception&) {
    // As a read error: the tracks read so far stay.
  }
  Notify(OnChanged, TListChange::TKind::Reset, 0, -1);
}

} // namespace brimla::formats
