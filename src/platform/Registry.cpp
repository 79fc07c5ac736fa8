// The settings store. Reads are served from the parsed tree in memory, which
// is re-read only when the file's stamp (inode, size, times) changed. Writes
// take the lock file, bring the tree up to date, change it and replace the
// file whole, so concurrent programs keep each other's values.
#include "platform/Registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <pwd.h>
#include <unistd.h>

#include "platform/RegistryFile.h"
#include "platform/RegistryText.h"

namespace brimla::platform {

using namespace regfile;

namespace {

// A settings file is a few kilobytes; anything far larger is not ours.
constexpr size_t MaxFileSize = 16u << 20;

// Failed is kept apart from No because the readers answer them differently: No leaves the caller's
// default in place, while Failed gives a fixed value of the reader's own.
enum class Found { Yes, No, Failed };
// What a change function tells Modify: Failed ends the write with false, Unchanged saves replacing
// an intact file, Changed has the file replaced.
enum class Change { Failed, Unchanged, Changed };

// BRIMLA_REGISTRY names the file itself, while the other sources only give a base folder. With
// HOME=/home/u and nothing else set, the result is /home/u/.config/brimla/registry.reg. A relative
// XDG_CONFIG_HOME is ignored, and the user database is asked only when HOME is unset or empty.
std::string StorePathFromEnvironment() {
  if (const char* p = std::getenv("BRIMLA_REGISTRY"); p && *p) {
    return p;
  }
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') {
    base = x;
  } else {
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
      home = h;
    } else {
      passwd pw;
      passwd* res = nullptr;
      char buf[4096];
      if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) {
        home = res->pw_dir;
      }
    }
    base = home + "/.config";
  }
  return base + "/brimla/registry.reg";
}

// Lowest byte first whatever the machine's own order: 258 becomes 02 01 followed by six zero
// bytes. From8 is the inverse.
std::vector<uint8_t> Bytes8(uint64_t V) {
  std::vector<uint8_t> b(8);
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<uint8_t>(V >> (8 * i));
  }
  return b;
}

// Reads eight bytes without checking, so the caller must have tested the size, as Read8 does.
uint64_t From8(const std::vector<uint8_t>& B) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) {
    v = (v << 8) | B[i];
  }
  return v;
}

// Copies the bit pattern instead of converting the number, so a double comes back from the store
// exactly as written.
uint64_t DoubleBits(double D) {
  uint64_t v;
  std::memcpy(&v, &D, sizeof v);
  return v;
}

double BitsDouble(uint64_t V) {
  double d;
  std::memcpy(&d, &V, sizeof d);
  return d;
}

} // namespace

// The state behind one Registry. Mutex covers all the other fields: reads take it in WithValue or
// in the listing methods, writes in Modify. Refresh, Load, SetMissing and KeepAside expect it to
// be held already, and since it is not recursive they must not take it again.
struct Registry::Impl {
  // Only Loaded lets Refresh skip the reading of an existing file. Setting Unknown is therefore
  // enough to force a fresh read at the next use.
  enum class State { Unknown, Missing, Loaded, Failed };

  std::mutex Mutex;
  State St = State::Unknown;
  FileStamp Stamp;
  // While this descriptor is open the system cannot give the file's inode number to a new file, so
  // a replacement cannot pass for the old one by a reused number.
  Fd Held; // the file the tree came from, kept open (see FileStamp)
  RegTree Tree;
  // The file on disk did not parse whole: keep it aside before replacing it.
  bool Bad = false;
  // Set when the file went over MaxFileSize. Its content is then not held in BadText, which
  // decides how KeepAside saves it.
  bool TooBig = false;
  std::string BadText;
  uint64_t Reloads = 0;
  uint64_t Replaces = 0;

  // Brings the tree up to date with the file. False when it cannot be read.
  bool Refresh(const std::string& Path) {
    struct stat st;
    if (::stat(Path.c_str(), &st) != 0) {
      // No file, or no folder for it, is a valid empty store and counts as success. Other errors,
      // such as a denied permission, are failures.
      if (errno == ENOENT || errno == ENOTDIR) {
        SetMissing();
        return true;
      }
      St = State::Failed;
      return false;
    }
    if (St == State::Loaded && SameStamp(StampOf(st), Stamp)) {
      return true;
    }
    return Load(Path);
  }

  void SetMissing() {
    if (St != State::Missing) {
      Tree = RegTree{};
      Held = Fd();
      Bad = TooBig = false;
      BadText.clear();
      St = State::Missing;
    }
  }

  bool Load(const std::string& Path) {
    std::string text;
    Fd f;
    FileStamp stamp;
    ReadResult r = ReadWholeFile(Path, MaxFileSize, text, f, stamp);
    // The file can disappear between the stat in Refresh and this read.
    if (r == ReadResult::Missing) {
      SetMissing();
      return true;
    }
    if (r == ReadResult::Failed) {
      St = State::Failed;
      return false;
    }
    ++Reloads;
    Held = std::move(f);
    Stamp = stamp;
    St = State::Loaded;
    TooBig = r == ReadResult::TooBig;
    BadText.clear();
    if (!TooBig && text.empty()) {
      Tree = RegTree{}; // an empty file is an empty store, nothing to keep
      Bad = false;
      return true;
    }
    // Text that does not parse at all leaves an empty tree, while text with some skipped lines
    // keeps the values that were read. Both count as Bad, so the next write saves the original
    // first.
    if (TooBig || !ParseRegistryText(text, Tree)) {
      Tree = RegTree{};
      Bad = true;
    } else {
      Bad = Tree.SkippedLines > 0;
    }
    if (Bad && !TooBig) {
      BadText = std::move(text);
    }
    return true;
  }

  // Runs Fn on the value under the lock.
  template <class Fn>
  Found WithValue(const std::string& Path, std::string_view Key, std::string_view Name, Fn&& F) {
    Key = TrimKeyPath(Key);
    Name = TrimValueName(Name);
    std::lock_guard lock(Mutex);
    // Refreshing, looking up and calling F happen under one lock, so F sees a value no other
    // thread can change. F must not call back into the same registry, which would lock the mutex
    // again.
    if (!Refresh(Path)) {
      return Found::Failed;
    }
    auto k = Tree.Keys.find(Key);
    if (k == Tree.Keys.end()) {
      return Found::No;
    }
    auto v = k->second.Values.find(Name);
    if (v == k->second.Values.end()) {
      return Found::No;
    }
    F(v->second);
    return Found::Yes;
  }

  // The locked read-modify-write. Fn changes the tree brought up to date.
  bool Modify(const std::string& Path, const std::function<Change(RegTree&)>& Fn) {
    std::lock_guard lock(Mutex);
    if (!MakeDirs(DirOf(Path))) {
      return false;
    }
    // The lock is a separate file because the settings file is replaced on each write: a lock on
    // it would stay with the old inode. Refresh comes after the lock, so the change is applied to
    // what the last writer left.
    FileLock fileLock(Path + ".lock");
    if (!fileLock.Locked() || !Refresh(Path)) {
      return false;
    }
    // Done under the file lock, so that the temporary file of another writer still at work is not
    // removed.
    RemoveStaleTemps(Path);
    RemoveStaleTemps(Path + ".bad");
    // Changed in place; should the write fail, the tree no longer matches the
    // file and is read again at the next use.
    Change c = Fn(Tree);
    // The state stays Loaded here, so a function that returns Failed must not have touched the
    // tree. DeleteValue and DeleteKey look everything up before they erase.
    if (c == Change::Failed) {
      return false;
    }
    // A damaged file is rewritten even when the values did not change.
    if (c == Change::Unchanged && !Bad) {
      return true;
    }
    // Taken before the state is reset on the next line: an existing file keeps its permissions, a
    // new one is readable by its owner only.
    mode_t mode = St == State::Loaded ? Stamp.Mode : 0600;
    // Set before the first step that can fail, so that each early return below leaves the tree
    // marked for a fresh read.
    St = State::Unknown;
    // The copy has to succeed before the file is replaced, or the lines that could not be read
    // would be lost.
    if (Bad && !KeepAside(Path, mode)) {
      return false;
    }
    Tree.SkippedLines = 0;
    Fd f;
    FileStamp stamp;
    if (!ReplaceFile(Path, SerializeRegistryText(Tree), mode, f, stamp)) {
      return false;
    }
    ++Replaces;
    // Adopting the new file's descriptor and stamp spares the next read from parsing what was just
    // written.
    Held = std::move(f);
    Stamp = stamp;
    St = State::Loaded;
    Bad = TooBig = false;
    BadText.clear();
    return true;
  }

  // The 8-byte binary form of doubles and currency; other sizes are wrong kind.
  template <class Fn>
  Found Read8(const std::string& Path, std::string_view Key, std::string_view Name, Fn&& F) {
    // A value of another kind or size still returns Found::Yes but never reaches F, so the
    // caller's default stands.
    return WithValue(Path, Key, Name, [&](const RegValue& V) {
      if (V.Kind == RegKind::Binary && V.Bin.size() == 8) {
        F(From8(V.Bin));
      }
    });
  }

  // Puts V into the tree; Key and Name are trimmed and valid.
  static Change Put(RegTree& T, std::string_view Key, std::string_view Name, RegValue V) {
    // May create the key. A key created here holds no values, so the branch for a new value
    // follows and reports the change.
    RegKey& k = EnsureKey(T, Key);
    auto it = k.Values.find(Name);
    if (it == k.Values.end()) {
      V.Name = std::string(Name);
      // A separate copy for the map key, because V is moved into the same entry together with its
      // own name.
      std::string name = V.Name;
      k.Values.emplace(std::move(name), std::move(V));
      return Change::Changed;
    }
    // The stored spelling of the name is kept, so writing an equal value under another spelling
    // the map treats as the same name counts as unchanged.
    V.Name = it->second.Name;
    if (it->second == V) {
      return Change::Unchanged;
    }
    it->second = std::move(V);
    return Change::Changed;
  }

  bool SetValue(const std::string& Path, std::string_view Key, std::string_view Name, RegValue V) {
    Key = TrimKeyPath(Key);
    Name = TrimValueName(Name);
    // Checked before Modify, so a bad name creates no folder or lock file.
    if (!IsValidKeyPath(Key) || !IsValidValueName(Name)) {
      return false;
    }
    return Modify(Path, [&](RegTree& T) { return Put(T, Key, Name, std::move(V)); });
  }

  // Saves the unreadable file next to the original, under the same name with ".bad" added. An
  // oversized file is renamed, since its text is not in memory; until ReplaceFile has run, no
  // settings file exists under the usual name.
  bool KeepAside(const std::string& Path, mode_t Mode) {
    std::string bad = Path + ".bad";
    if (TooBig) {
      return ::rename(Path.c_str(), bad.c_str()) == 0;
    }
    Fd f;
    FileStamp stamp;
    return ReplaceFile(bad, BadText, Mode, f, stamp);
  }
};

// Touches no file; the first read or write loads the tree.
Registry::Registry(std::string path) : FPath(std::move(path)), FImpl(std::make_unique<Impl>()) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
Registry::~Registry() = default;

namespace {
std::mutex CurrentMutex;
std::unique_ptr<Registry> Current;
} // namespace

// The path is worked out once, on the first call, so later changes to the environment have no
// effect until Reset. The lock covers the creation only; each Registry then guards itself with its
// own mutex.
Registry& Registry::CurrentUser() {
  std::lock_guard lock(CurrentMutex);
  if (!Current) {
    Current = std::make_unique<Registry>(StorePathFromEnvironment());
  }
  return *Current;
}

// Destroys the shared object, so references from earlier CurrentUser calls must no longer be used.
// The next call builds a new one from the environment.
void Registry::Reset() {
  std::lock_guard lock(CurrentMutex);
  Current.reset();
}

std::string Registry::NormalizeKey(std::string_view Key) {
  return std::string(TrimKeyPath(Key));
}

std::string Registry::NormalizeName(std::string_view Name) {
  return std::string(TrimValueName(Name));
}

uint64_t Registry::ReplaceCount() {
  std::lock_guard lock(FImpl->Mutex);
  return FImpl->Replaces;
}

uint64_t Registry::ReloadCount() {
  std::lock_guard lock(FImpl->Mutex);
  return FImpl->Reloads;
}

// ---- reads ----

int32_t Registry::ReadInteger(std::string_view Key, std::string_view Name, int32_t Default) {
  int32_t r = Default;
  Found f = FImpl->WithValue(FPath, Key, Name, [&](const RegValue& V) {
    if (V.Kind == RegKind::DWord) {
      r = static_cast<int32_t>(V.DWord);
    }
  });
  return f == Found::Failed ? 0 : r;
}

bool Registry::ReadBool(std::string_view Key, std::string_view Name, bool Default) {
  bool r = Default;
  Found f = FImpl->WithValue(FPath, Key, Name, [&](const RegValue& V) {
    if (V.Kind == RegKind::DWord) {
      r = V.DWord != 0;
    }
  });
  return f == Found::Failed ? false : r;
}

std::string Registry::ReadString(std::string_view Key, std::string_view Name,
                                 std::string_view Default) {
  std::string r;
  // Tells a stored empty string, which is returned as it is, from a missing one, which gives
  // Default.
  bool have = false;
  Found f = FImpl->WithValue(FPath, Key, Name, [&](const RegValue& V) {
    if (V.Kind == RegKind::String) {
      r = V.Text;
      have = true;
    }
  });
  if (f == Found::Failed) {
    return std::string();
  }
  return have ? r : std::string(Default);
}

double Registry::ReadFloat(std::string_view Key, std::string_view Name, double Default) {
  double r = Default;
  Found f = FImpl->Read8(FPath, Key, Name, [&](uint64_t B) { r = BitsDouble(B); });
  return f == Found::Failed ? 0.0 : r;
}

// The eight bytes are taken as a plain integer with no scaling, so the unit is up to the caller.
int64_t Registry::ReadCurrency(std::string_view Key, std::string_view Name, int64_t Default) {
  int64_t r = Default;
  Found f = FImpl->Read8(FPath, Key, Name, [&](uint64_t B) { r = static_cast<int64_t>(B); });
  return f == Found::Failed ? 0 : r;
}

double Registry::ReadDateTime(std::string_view Key, std::string_view Name, double Default) {
  double r = Default;
  Found f = FImpl->Read8(FPath, Key, Name, [&](uint64_t B) { r = BitsDouble(B); });
  // An unreadable file gives 1.0 here, unlike the 0.0 of ReadFloat.
  return f == Found::Failed ? 1.0 : r;
}

bool Registry::ValueExists(std::string_view Key, std::string_view Name) {
  // A value of whatever kind counts, so true does not promise that a typed read will find it
  // usable. An unreadable file gives false.
  return FImpl->WithValue(FPath, Key, Name, [](const RegValue&) {}) == Found::Yes;
}

bool Registry::KeyExists(std::string_view Key) {
  Key = TrimKeyPath(Key);
  std::lock_guard lock(FImpl->Mutex);
  if (!FImpl->Refresh(FPath)) {
    return false;
  }
  // The root exists even in an empty store.
  return Key.empty() || FImpl->Tree.Keys.count(Key) > 0;
}

std::vector<std::string> Registry::SubKeyNames(std::string_view Key) {
  Key = TrimKeyPath(Key);
  std::vector<std::string> names;
  std::lock_guard lock(FImpl->Mutex);
  if (!FImpl->Refresh(FPath)) {
    return names;
  }
  const auto& keys = FImpl->Tree.Keys;
  // The backslash is part of the prefix, so listing "A" finds "A\B" but not "AB". For the root the
  // prefix is empty and the scan starts at the first key.
  std::string prefix = Key.empty() ? std::string() : std::string(Key) + "\\";
  // Sub keys follow their parent directly in the map's order.
  for (auto it = keys.lower_bound(prefix); it != keys.end(); ++it) {
    const std::string& path = it->second.Path;
    if (path.size() <= prefix.size() || !RegNamesEqual(path.substr(0, prefix.size()), prefix)) {
      if (path.empty() && prefix.empty()) {
        continue; // the root's own entry
      }
      break;
    }
    std::string_view rest = std::string_view(path).substr(prefix.size());
    // Only direct children are listed: under "A", the path "A\B" gives "B", while "A\B\C" leaves
    // "B\C" and is passed over.
    if (rest.find('\\') == std::string_view::npos) {
      names.emplace_back(rest);
    }
  }
  return names;
}

std::vector<std::string> Registry::ValueNames(std::string_view Key) {
  Key = TrimKeyPath(Key);
  std::vector<std::string> names;
  std::lock_guard lock(FImpl->Mutex);
  if (!FImpl->Refresh(FPath)) {
    return names;
  }
  auto k = FImpl->Tree.Keys.find(Key);
  if (k != FImpl->Tree.Keys.end()) {
    for (const auto& [name, value] : k->second.Values) {
      names.push_back(value.Name);
    }
  }
  return names;
}

// ---- writes ----

namespace {
RegValue DWordValue(uint32_t D) {
  RegValue v;
  v.Kind = RegKind::DWord;
  v.DWord = D;
  return v;
}

RegValue BinaryValue(uint64_t B) {
  RegValue v;
  v.Kind = RegKind::Binary;
  v.Bin = Bytes8(B);
  return v;
}
} // namespace

bool Registry::WriteInteger(std::string_view Key, std::string_view Name, int32_t Value) {
  return FImpl->SetValue(FPath, Key, Name, DWordValue(static_cast<uint32_t>(Value)));
}

bool Registry::WriteBool(std::string_view Key, std::string_view Name, bool Value) {
  return FImpl->SetValue(FPath, Key, Name, DWordValue(Value ? 1 : 0));
}

bool Registry::WriteString(std::string_view Key, std::string_view Name, std::string_view Value) {
  RegValue v;
  v.Kind = RegKind::String;
  v.Text = std::string(Value);
  return FImpl->SetValue(FPath, Key, Name, std::move(v));
}

bool Registry::WriteFloat(std::string_view Key, std::string_view Name, double Value) {
  return FImpl->SetValue(FPath, Key, Name, BinaryValue(DoubleBits(Value)));
}

bool Registry::WriteCurrency(std::string_view Key, std::string_view Name, int64_t Value) {
  return FImpl->SetValue(FPath, Key, Name, BinaryValue(static_cast<uint64_t>(Value)));
}

bool Registry::WriteDateTime(std::string_view Key, std::string_view Name, double Value) {
  return FImpl->SetValue(FPath, Key, Name, BinaryValue(DoubleBits(Value)));
}

// Keys and names are compared trimmed but stored as given; Write trims and validates them later. A
// repeated value keeps the place and spelling of its first entry.
void RegistryBatch::Add(std::string_view Key, std::string_view Name, RegValue Value) {
  // A value written twice is written once, with the later value.
  for (Item& item : FItems) {
    if (RegNamesEqual(TrimKeyPath(item.Key), TrimKeyPath(Key)) &&
        RegNamesEqual(TrimValueName(item.Name), TrimValueName(Name))) {
      item.Value = std::move(Value);
      return;
    }
  }
  FItems.push_back({std::string(Key), std::string(Name), std::move(Value)});
}

void RegistryBatch::WriteInteger(std::string_view Key, std::string_view Name, int32_t Value) {
  Add(Key, Name, DWordValue(static_cast<uint32_t>(Value)));
}

void RegistryBatch::WriteBool(std::string_view Key, std::string_view Name, bool Value) {
  Add(Key, Name, DWordValue(Value ? 1 : 0));
}

void RegistryBatch::WriteString(std::string_view Key, std::string_view Name,
                                std::string_view Value) {
  RegValue v;
  v.Kind = RegKind::String;
  v.Text = std::string(Value);
  Add(Key, Name, std::move(v));
}

void RegistryBatch::WriteFloat(std::string_view Key, std::string_view Name, double Value) {
  Add(Key, Name, BinaryValue(DoubleBits(Value)));
}

void RegistryBatch::WriteCurrency(std::string_view Key, std::string_view Name, int64_t Value) {
  Add(Key, Name, BinaryValue(static_cast<uint64_t>(Value)));
}

void RegistryBatch::WriteDateTime(std::string_view Key, std::string_view Name, double Value) {
  Add(Key, Name, BinaryValue(DoubleBits(Value)));
}

// Applies the whole batch in one Modify, so the file is replaced at most once. Invalid items are
// skipped and the rest still written, so false can also mean that only part of the batch was
// stored.
bool Registry::Write(const RegistryBatch& Batch) {
  if (Batch.Empty()) {
    return true;
  }
  bool allValid = true;
  bool written = FImpl->Modify(FPath, [&](RegTree& T) {
    Change c = Change::Unchanged;
    for (const RegistryBatch::Item& item : Batch.FItems) {
      std::string_view key = TrimKeyPath(item.Key);
      std::string_view name = TrimValueName(item.Name);
      if (!IsValidKeyPath(key) || !IsValidValueName(name)) {
        allValid = false;
        continue;
      }
      // Copies the value, so the batch stays intact and can be written again.
      if (Impl::Put(T, key, name, item.Value) == Change::Changed) {
        c = Change::Changed;
      }
    }
    return c;
  });
  return written && allValid;
}

// Returns false when the key or value is absent, without replacing the file. The key itself stays,
// even after its last value has gone.
bool Registry::DeleteValue(std::string_view Key, std::string_view Name) {
  Key = TrimKeyPath(Key);
  Name = TrimValueName(Name);
  return FImpl->Modify(FPath, [&](RegTree& T) {
    auto k = T.Keys.find(Key);
    if (k == T.Keys.end()) {
      return Change::Failed;
    }
    auto v = k->second.Values.find(Name);
    if (v == k->second.Values.end()) {
      return Change::Failed;
    }
    k->second.Values.erase(v);
    return Change::Changed;
  });
}

bool Registry::DeleteKey(std::string_view Key) {
  Key = TrimKeyPath(Key);
  if (Key.empty()) {
    return false; // the root cannot go
  }
  return FImpl->Modify(FPath, [&](RegTree& T) {
    auto first = T.Keys.find(Key);
    if (first == T.Keys.end()) {
      return Change::Failed;
    }
    // The trailing backslash keeps siblings out of the range: deleting "A" takes "A\B" along but
    // leaves "AB".
    std::string prefix = first->second.Path + "\\";
    // Relies on the map placing sub keys right after their parent, so that the key and everything
    // below it form one range to erase.
    auto last = std::next(first);
    while (last != T.Keys.end() && last->second.Path.size() > prefix.size() &&
           RegNamesEqual(std::string_view(last->second.Path).substr(0, prefix.size()), prefix)) {
      ++last;
    }
    T.Keys.erase(first, last);
    return Change::Changed;
  });
}

// ---- regional settings ----

namespace {
char FirstChar(const char* Name, char Default) {
  std::string s = Registry::CurrentUser().ReadString("Control Panel\\International", Name,
                                                     std::string_view(&Default, 1));
  // A byte of 0x80 or more belongs to a multi-byte character, which one char cannot hold. The
  // empty case covers both an empty setting and an unreadable store.
  if (s.empty() || static_cast<unsigned char>(s[0]) >= 0x80) {
    return Default;
  }
  return s[0];
}
} // namespace

char DecimalSeparator() {
  return FirstChar("sDecimal", '.');
}

char ListSeparator() {
  return FirstChar("sList", ',');
}

} // namespace brimla::platform
