// The settings store's in-memory tree and its export-format text: parser,
// writer and the name rules both share.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "platform/Registry.h"

namespace brimla::platform {

// Orders names by their ASCII-folded bytes, so lookups ignore case and a
// parent key sorts just before its sub keys.
struct RegNameLess {
  using is_transparent = void;
  bool operator()(std::string_view A, std::string_view B) const;
};

bool RegNamesEqual(std::string_view A, std::string_view B);

struct RegKey {
  std::string Path; // spelling first written; "" is the root itself
  std::map<std::string, RegValue, RegNameLess> Values;
};

// A whole store below HKEY_CURRENT_USER. Every ancestor of a key is a key too.
struct RegTree {
  std::map<std::string, RegKey, RegNameLess> Keys;
  // Lines the parser could not take; the file they came from must be kept
  // aside before it is rewritten without them.
  size_t SkippedLines = 0;
};

bool operator==(const RegValue& A, const RegValue& B);
bool operator==(const RegKey& A, const RegKey& B);
// Compares contents; SkippedLines is not part of it.
bool operator==(const RegTree& A, const RegTree& B);

// The key path with one leading and one trailing backslash removed.
std::string_view TrimKeyPath(std::string_view Key);
// The value name with up to two leading backslashes removed.
std::string_view TrimValueName(std::string_view Name);
// True when the (trimmed) key path can be stored: no empty component and no
// control character. "" is the root.
bool IsValidKeyPath(std::string_view Key);
// True when the value name can be written in the export format.
bool IsValidValueName(std::string_view Name);

// Finds or creates Key and its ancestors, keeping the spellings found first.
// Adds the bytes of the key paths it creates to *Created.
RegKey& EnsureKey(RegTree& Tree, std::string_view Key, size_t* Created = nullptr);

// The export-format text of Tree.
std::string SerializeRegistryText(const RegTree& Tree);

extern const std::string_view RegHeader;

} // namespace brimla::platform
