// The settings store: a typed key/value tree kept in one text file in the
// registry-export format, standing in for the current user's registry hive.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brimla::platform {

// Kinds of stored values, as the export format writes them. Other keeps a
// value of any further registry type (hex(N):...) that a hand-edited file
// holds, so that rewriting the file does not lose it; it reads as wrong kind.
enum class RegKind { DWord, String, Binary, Other };

struct RegValue {
  std::string Name;
  RegKind Kind = RegKind::DWord;
  uint32_t DWord = 0;       // DWord values; the registry type number of Other
  std::string Text;         // String values, UTF-8
  std::vector<uint8_t> Bin; // Binary values (doubles, currency) and Other
};

// Values to write in one go: Registry::Write takes the lock once and replaces
// the file once for all of them (saving a window's settings writes a dozen).
// The same writes as Registry's, collected in order; a later value of the
// same key and name wins.
class RegistryBatch {
public:
  void WriteInteger(std::string_view Key, std::string_view Name, int32_t Value);
  void WriteBool(std::string_view Key, std::string_view Name, bool Value);
  void WriteString(std::string_view Key, std::string_view Name, std::string_view Value);
  void WriteFloat(std::string_view Key, std::string_view Name, double Value);
  void WriteCurrency(std::string_view Key, std::string_view Name, int64_t Value);
  void WriteDateTime(std::string_view Key, std::string_view Name, double Value);
  bool Empty() const { return FItems.empty(); }
  size_t Size() const { return FItems.size(); }

private:
  friend class Registry;
  struct Item {
    std::string Key;
    std::string Name;
    RegValue Value;
  };
  void Add(std::string_view Key, std::string_view Name, RegValue Value);
  std::vector<Item> FItems;
};

// One store file. Key paths use backslashes ("Software\\Brimla"); key and value
// names compare case-insensitively. Reads never create keys; writes are a locked
// read-modify-write that replaces the file atomically and report failure as false.
// Every member may be called from any thread.
//
// A hand-edited file: without the header line, with NUL bytes or over 16 MiB
// it is no store and reads as empty; lines that do not parse are left out and
// the rest is used. Either way the next write first keeps the file as it was
// in "<path>.bad", then replaces it.
class Registry {
public:
  explicit Registry(std::string path);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The process-wide store: $BRIMLA_REGISTRY, else $XDG_CONFIG_HOME/brimla/registry.reg,
  // else ~/.config/brimla/registry.reg. Re-reads the environment when Reset() is called.
  // Reset() ends the old instance: references to it must be gone by then.
  static Registry& CurrentUser();
  static void Reset();

  const std::string& Path() const { return FPath; }

  // Reads with a default: a missing key or value, or one of the wrong kind,
  // yields Default. A read that fails (the file exists but cannot be read)
  // yields the zero of the kind: 0, 0.0, 0, 1.0 (date-time), "", false.
  int32_t ReadInteger(std::string_view Key, std::string_view Name, int32_t Default);
  bool ReadBool(std::string_view Key, std::string_view Name, bool Default);
  std::string ReadString(std::string_view Key, std::string_view Name, std::string_view Default);
  double ReadFloat(std::string_view Key, std::string_view Name, double Default);
  int64_t ReadCurrency(std::string_view Key, std::string_view Name, int64_t Default);
  double ReadDateTime(std::string_view Key, std::string_view Name, double Default);

  bool WriteInteger(std::string_view Key, std::string_view Name, int32_t Value);
  bool WriteBool(std::string_view Key, std::string_view Name, bool Value);
  bool WriteString(std::string_view Key, std::string_view Name, std::string_view Value);
  bool WriteFloat(std::string_view Key, std::string_view Name, double Value);
  bool WriteCurrency(std::string_view Key, std::string_view Name, int64_t Value);
  bool WriteDateTime(std::string_view Key, std::string_view Name, double Value);
  // Every value of Batch under one lock and at most one file replacement.
  // False when the store could not be written, or when a key or value name
  // was not valid (that value is left out, the others are written).
  bool Write(const RegistryBatch& Batch);

  bool ValueExists(std::string_view Key, std::string_view Name);
  bool KeyExists(std::string_view Key);
  bool DeleteValue(std::string_view Key, std::string_view Name);
  bool DeleteKey(std::string_view Key); // with its sub keys
  std::vector<std::string> SubKeyNames(std::string_view Key);
  std::vector<std::string> ValueNames(std::string_view Key);

  // Key path and value name normalisation shared by every read and write.
  static std::string NormalizeKey(std::string_view Key);
  static std::string NormalizeName(std::string_view Name);

  // How often the file was read and parsed; reads in between were served from
  // memory because the file had not changed.
  uint64_t ReloadCount();
  // How often this store replaced its file (each write that changed something).
  uint64_t ReplaceCount();

private:
  struct Impl;
  std::string FPath;
  std::unique_ptr<Impl> FImpl;
};

// Parses the export-format text. Returns false (and leaves Out empty) when the
// text is not a store file: no header line, NUL bytes. Lines that do not parse
// are left out and counted in Out.SkippedLines. Exposed for the fuzz target
// and the tests; RegTree is in RegistryText.h.
struct RegTree;
bool ParseRegistryText(std::string_view Text, RegTree& Out);

// Regional settings of the current user's store, values sDecimal and sList
// under "Control Panel\International": their first character when it is
// ASCII, else '.' and ','.
char DecimalSeparator();
char ListSeparator();

} // namespace brimla::platform
