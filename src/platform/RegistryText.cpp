// Export-format text of the settings store. Strings that hold control
// characters (line breaks above all) are written as hex(1): UTF-16LE with a
// terminating NUL, as regedit writes them; bytes that are not valid UTF-8 go
// into that UTF-16 as lone surrogates U+DC80..U+DCFF, so every byte string
// comes back exactly.
#include "platform/RegistryText.h"

#include <cstring>
#include <vector>

namespace brimla::platform {

const std::string_view RegHeader = "Windows Registry Editor Version 5.00";

namespace {

// The one root the format is read and written with; ReadSection refuses sections under other
// roots, and their values are then skipped.
constexpr std::string_view RootName = "HKEY_CURRENT_USER";

// Folds ASCII letters and nothing else, whatever the locale. Bytes of multi-byte UTF-8 characters
// pass unchanged, so names that differ in the case of an accented letter are different names.
char Fold(char C) {
  return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

bool IsControl(unsigned char C) {
  return C < 0x20 || C == 0x7F;
}

bool HasControl(std::string_view S) {
  for (char c : S) {
    if (IsControl(static_cast<unsigned char>(c))) {
      return true;
    }
  }
  return false;
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  C = Fold(C);
  if (C >= 'a' && C <= 'f') {
    return C - 'a' + 10;
  }
  return -1;
}

bool IsBlank(char C) {
  return C == ' ' || C == '\t';
}

std::string_view TrimBlanks(std::string_view S) {
  while (!S.empty() && IsBlank(S.front())) {
    S.remove_prefix(1);
  }
  while (!S.empty() && IsBlank(S.back())) {
    S.remove_suffix(1);
  }
  return S;
}

bool StartsWithFolded(std::string_view S, std::string_view Prefix) {
  return S.size() >= Prefix.size() && RegNamesEqual(S.substr(0, Prefix.size()), Prefix);
}

// ---- UTF-8 <-> UTF-16 with lone-surrogate escapes for stray bytes ----

// Length of the valid UTF-8 sequence at S[I] and its code point, or 0.
size_t DecodeUtf8(std::string_view S, size_t I, uint32_t& Cp) {
  // b does no bounds check: b(0) needs I < S.size(), and the later bytes are read only after the
  // length test below.
  auto b = [&](size_t k) { return static_cast<unsigned char>(S[I + k]); };
  unsigned char c = b(0);
  size_t n;
  uint32_t min;
  if (c < 0x80) {
    Cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, Cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, Cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, Cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (I + n > S.size()) {
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) {
      return 0;
    }
    Cp = (Cp << 6) | (b(k) & 0x3F);
  }
  // The min test refuses overlong forms: C0 80 decodes to 0, below 0x80. Accepting them, or
  // encoded surrogates, would break the exact round trip, because the reader would build different
  // bytes from the code point.
  if (Cp < min || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

void AppendUnit(std::vector<uint8_t>& Out, uint32_t U) {
  Out.push_back(static_cast<uint8_t>(U & 0xFF));
  Out.push_back(static_cast<uint8_t>(U >> 8));
}

std::vector<uint8_t> Utf8ToUtf16Le(std::string_view S) {
  std::vector<uint8_t> out;
  out.reserve(S.size() * 2 + 2);
  for (size_t i = 0; i < S.size();) {
    uint32_t cp = 0;
    size_t n = DecodeUtf8(S, i, cp);
    if (n == 0) {
      // ASCII bytes always decode, so a byte that gets here is 0x80 or above and the unit lands in
      // DC80..DCFF: 0xFF becomes U+DCFF, stored as ff,dc. Just one byte is used up, so a valid
      // sequence right behind it is still recognised.
      AppendUnit(out, 0xDC00 + static_cast<unsigned char>(S[i]));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper
      // bits give 0x3D and its low ten bits 0x200, hence D83D DE00.
      cp -= 0x10000;
      AppendUnit(out, 0xD800 + (cp >> 10));
      AppendUnit(out, 0xDC00 + (cp & 0x3FF));
    } else {
      AppendUnit(out, cp);
    }
    i += n;
  }
  AppendUnit(out, 0);
  return out;
}

void AppendUtf8(std::string& Out, uint32_t Cp) {
  if (Cp < 0x80) {
    Out += static_cast<char>(Cp);
  } else if (Cp < 0x800) {
    Out += static_cast<char>(0xC0 | (Cp >> 6));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  } else if (Cp < 0x10000) {
    Out += static_cast<char>(0xE0 | (Cp >> 12));
    Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Cp >> 18));
    Out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Cp & 0x3F));
  }
}

// Bytes must be of even count. One terminating NUL is dropped.
std::string Utf16LeToUtf8(const std::vector<uint8_t>& Bytes) {
  size_t units = Bytes.size() / 2;
  auto unit = [&](size_t k) {
    return static_cast<uint32_t>(Bytes[2 * k] | (Bytes[2 * k + 1] << 8));
  };
  // Data without a terminator is taken whole, and of two NULs at the end one stays in the text.
  if (units > 0 && unit(units - 1) == 0) {
    --units;
  }
  std::string out;
  out.reserve(units);
  for (size_t k = 0; k < units; ++k) {
    uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 &&
        unit(k + 1) <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      // Steps over the low half. Left in place, a low half in DC80..DCFF would be read again as an
      // escaped byte.
      ++k;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out += static_cast<char>(u - 0xDC00); // a stray byte kept by the writer
    } else {
      AppendUtf8(out, u); // other lone surrogates: as they are
    }
  }
  return out;
}

// ---- writing ----

void AppendQuoted(std::string& Out, std::string_view S) {
  // Escapes exactly the two characters that ReadQuoted undoes. Line breaks are not handled here:
  // AppendValue sends texts with control characters to the hex form, and names must have passed
  // IsValidValueName.
  Out += '"';
  for (char c : S) {
    if (c == '"' || c == '\\') {
      Out += '\\';
    }
    Out += c;
  }
  Out += '"';
}

void AppendHex(std::string& Out, const std::vector<uint8_t>& Bytes) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < Bytes.size(); ++i) {
    if (i) {
      Out += ',';
    }
    Out += digits[Bytes[i] >> 4];
    Out += digits[Bytes[i] & 15];
  }
}

// Writes one line that ReadData can turn back into the same kind and data. The nameless default
// value is written as @, and a DWord of 10 becomes dword:0000000a.
void AppendValue(std::string& Out, const RegValue& V) {
  if (V.Name.empty()) {
    Out += '@';
  } else {
    AppendQuoted(Out, V.Name);
  }
  Out += '=';
  char buf[32];
  switch (V.Kind) {
  case RegKind::DWord:
    std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(V.DWord));
    Out += buf;
    break;
  case RegKind::String:
    if (HasControl(V.Text)) {
      Out += "hex(1):";
      AppendHex(Out, Utf8ToUtf16Le(V.Text));
    } else {
      AppendQuoted(Out, V.Text);
    }
    break;
  case RegKind::Binary:
    Out += "hex:";
    AppendHex(Out, V.Bin);
    break;
  case RegKind::Other:
    // For this kind DWord holds the type number, so type 7 goes out as hex(7): with its bytes
    // untouched.
    std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(V.DWord));
    Out += buf;
    AppendHex(Out, V.Bin);
    break;
  }
  Out += '\n';
}

// ---- reading ----

// Reads a quoted string at the start of S (S[0] == '"'), undoing \" and \\.
// Returns the count of characters used, 0 when malformed.
size_t ReadQuoted(std::string_view S, std::string& Out) {
  // For "a\"b"= the result is 6, the index just past the closing quote, and Out holds a"b. Even an
  // empty string uses two characters, so 0 can stand for failure. An unknown escape or a missing
  // closing quote fails the whole string.
  Out.clear();
  for (size_t i = 1; i < S.size(); ++i) {
    char c = S[i];
    if (c == '"') {
      return i + 1;
    }
    if (c == '\\') {
      if (i + 1 >= S.size() || (S[i + 1] != '\\' && S[i + 1] != '"')) {
        return 0;
      }
      c = S[++i];
    }
    Out += c;
  }
  return 0;
}

// An empty list is valid and gives no bytes. Otherwise each byte needs exactly two digits, blanks
// may surround it, and a trailing comma fails because another byte must follow.
bool ReadHexBytes(std::string_view S, std::vector<uint8_t>& Out) {
  Out.clear();
  S = TrimBlanks(S);
  if (S.empty()) {
    return true;
  }
  while (true) {
    S = TrimBlanks(S);
    if (S.size() < 2 || HexDigit(S[0]) < 0 || HexDigit(S[1]) < 0) {
      return false;
    }
    Out.push_back(static_cast<uint8_t>(HexDigit(S[0]) * 16 + HexDigit(S[1])));
    S = TrimBlanks(S.substr(2));
    if (S.empty()) {
      return true;
    }
    if (S[0] != ',') {
      return false;
    }
    S.remove_prefix(1);
  }
}

// Parses the data part of a value line (after '=') into V.
bool ReadData(std::string_view Data, RegValue& V) {
  // V may be half filled when this returns false, so the caller has to discard it then.
  Data = TrimBlanks(Data);
  if (!Data.empty() && Data[0] == '"') {
    size_t used = ReadQuoted(Data, V.Text);
    if (used == 0 || !TrimBlanks(Data.substr(used)).empty()) {
      return false;
    }
    V.Kind = RegKind::String;
    return true;
  }
  if (StartsWithFolded(Data, "dword:")) {
    std::string_view digits = Data.substr(6);
    // Eight hex digits are the most that fit 32 bits, so the sum below cannot overflow. Fewer are
    // accepted: dword:a reads as 10.
    if (digits.empty() || digits.size() > 8) {
      return false;
    }
    uint32_t v = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) {
        return false;
      }
      v = v * 16 + static_cast<uint32_t>(d);
    }
    V.Kind = RegKind::DWord;
    V.DWord = v;
    return true;
  }
  if (!StartsWithFolded(Data, "hex")) {
    return false;
  }
  Data.remove_prefix(3);
  // Plain hex: without a number is binary data, the same as hex(3):.
  uint32_t type = 3;
  if (!Data.empty() && Data[0] == '(') {
    size_t close = Data.find(')');
    // The bracket at index 2 to 9 leaves one to eight digits, which again fit 32 bits; an empty
    // pair of brackets has it at index 1 and fails.
    if (close == std::string_view::npos || close < 2 || close > 9) {
      return false;
    }
    type = 0;
    for (char c : Data.substr(1, close - 1)) {
      int d = HexDigit(c);
      if (d < 0) {
        return false;
      }
      type = type * 16 + static_cast<uint32_t>(d);
    }
    Data.remove_prefix(close + 1);
  }
  if (Data.empty() || Data[0] != ':') {
    return false;
  }
  if (!ReadHexBytes(Data.substr(1), V.Bin)) {
    return false;
  }
  // Types 1 and 4 become strings and numbers only when their length fits: hex(4):0a,00,00,00 is
  // the DWord 10. With an odd byte count or a wrong size they stay Other under their own type
  // number, so a rewrite puts the same bytes back.
  if (type == 3) {
    V.Kind = RegKind::Binary;
  } else if (type == 1 && V.Bin.size() % 2 == 0) {
    V.Kind = RegKind::String;
    V.Text = Utf16LeToUtf8(V.Bin);
    V.Bin.clear();
  } else if (type == 4 && V.Bin.size() == 4) {
    V.Kind = RegKind::DWord;
    V.DWord = static_cast<uint32_t>(V.Bin[0] | (V.Bin[1] << 8) | (V.Bin[2] << 16)) |
              (static_cast<uint32_t>(V.Bin[3]) << 24);
    V.Bin.clear();
  } else {
    V.Kind = RegKind::Other;
    V.DWord = type;
  }
  return true;
}

// Parses "[HKEY_CURRENT_USER\path]" (blanks already trimmed) into Path.
bool ReadSection(std::string_view Line, std::string_view& Path) {
  // The bare root in brackets gives an empty path, the root key itself, while a root followed by a
  // lone backslash is refused. Path is a view into Line and lives no longer than that text.
  if (Line.size() < 2 || Line.front() != '[' || Line.back() != ']') {
    return false;
  }
  std::string_view inner = Line.substr(1, Line.size() - 2);
  if (!StartsWithFolded(inner, RootName)) {
    return false;
  }
  inner.remove_prefix(RootName.size());
  if (!inner.empty()) {
    if (inner[0] != '\\') {
      return false;
    }
    inner.remove_prefix(1);
    if (inner.empty()) {
      return false;
    }
  }
  if (!IsValidKeyPath(inner)) {
    return false;
  }
  Path = inner;
  return true;
}

} // namespace

// Orders names as RegNamesEqual compares them, with a prefix first. Given A, "A B" and A\C, plain
// byte order would put "A B" between A and its sub key, since a space is less than a backslash;
// here the order is A, A\C, "A B".
bool RegNameLess::operator()(std::string_view A, std::string_view B) const {
  size_t n = A.size() < B.size() ? A.size() : B.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(Fold(A[i]));
    unsigned char b = static_cast<unsigned char>(Fold(B[i]));
    if (a != b) {
      // The separator sorts first so that sub keys follow their parent directly.
      if (a == '\\' || b == '\\') {
        return a == '\\';
      }
      return a < b;
    }
  }
  return A.size() < B.size();
}

bool RegNamesEqual(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) {
    return false;
  }
  for (size_t i = 0; i < A.size(); ++i) {
    if (Fold(A[i]) != Fold(B[i])) {
      return false;
    }
  }
  return true;
}

// Stricter than name lookup: a change of case in the name makes two values differ. Fields that the
// kind does not use are ignored, so leftovers in them do not count as a difference.
bool operator==(const RegValue& A, const RegValue& B) {
  if (A.Name != B.Name || A.Kind != B.Kind) {
    return false;
  }
  switch (A.Kind) {
  case RegKind::DWord:
    return A.DWord == B.DWord;
  case RegKind::String:
    return A.Text == B.Text;
  case RegKind::Binary:
    return A.Bin == B.Bin;
  case RegKind::Other:
    return A.DWord == B.DWord && A.Bin == B.Bin;
  }
  return false;
}

bool operator==(const RegKey& A, const RegKey& B) {
  return A.Path == B.Path && A.Values == B.Values;
}

// SkippedLines is left out: trees with the same keys are equal however many lines were dropped in
// reading them.
bool operator==(const RegTree& A, const RegTree& B) {
  return A.Keys == B.Keys;
}

// Takes off one separator at each end, so a lone backslash means the root. A second one stays, and
// IsValidKeyPath then refuses the path. The result is a view into the argument.
std::string_view TrimKeyPath(std::string_view Key) {
  if (!Key.empty() && Key.front() == '\\') {
    Key.remove_prefix(1);
  }
  if (!Key.empty() && Key.back() == '\\') {
    Key.remove_suffix(1);
  }
  return Key;
}

std::string_view TrimValueName(std::string_view Name) {
  for (int i = 0; i < 2 && !Name.empty() && Name.front() == '\\'; ++i) {
    Name.remove_prefix(1);
  }
  return Name;
}

// The empty path is the root and valid. A doubled separator would name a key with an empty name,
// and a control character could break the section line.
bool IsValidKeyPath(std::string_view Key) {
  if (Key.empty()) {
    return true;
  }
  if (HasControl(Key) || Key.front() == '\\' || Key.back() == '\\' ||
      Key.find("\\\\") != std::string_view::npos) {
    return false;
  }
  return true;
}

// Names have no hex form to fall back on as texts do, so a line break in one would split its line
// in the file. The empty name passes; it is the default value.
bool IsValidValueName(std::string_view Name) {
  return !HasControl(Name);
}

RegKey& EnsureKey(RegTree& Tree, std::string_view Key, size_t* Created) {
  if (auto it = Tree.Keys.find(Key); it != Tree.Keys.end()) {
    return it->second;
  }
  // Below the deepest ancestor there is, each missing key is created, keeping
  // the spelling of the part that exists already. Ancestors of a key always
  // exist, so the existing ones are a run from the top: search it by halves.
  std::vector<size_t> seps;
  for (size_t sep = Key.find('\\'); sep != std::string_view::npos; sep = Key.find('\\', sep + 1)) {
    seps.push_back(sep);
  }
  // For a\b\c\d with a and a\b present, the separators are at 1, 3 and 5. The middle one, a\b, is
  // found, so have becomes 2; a\b\c is not, so lacking becomes 2 and the search ends.
  size_t have = 0, lacking = seps.size(); // seps[0..have) exist, seps[lacking..) do not
  while (have < lacking) {
    size_t mid = (have + lacking) / 2;
    if (Tree.Keys.count(Key.substr(0, seps[mid]))) {
      have = mid + 1;
    } else {
      lacking = mid;
    }
  }
  std::string spelled;
  size_t pos = 0;
  if (have > 0) {
    // Takes the stored spelling of the ancestor: with Software present, a request for SOFTWARE\X
    // creates Software\X.
    spelled = Tree.Keys.find(Key.substr(0, seps[have - 1]))->second.Path;
    pos = seps[have - 1] + 1;
  }
  while (true) {
    size_t sep = Key.find('\\', pos);
    if (pos != 0) {
      spelled += '\\';
    }
    spelled += Key.substr(pos, sep == std::string_view::npos ? sep : sep - pos);
    // The full path is stored in each new key, so Created grows by the path length and not by the
    // length of the last part: a\b\c and a\b\c\d add 5 and 7.
    RegKey& key = Tree.Keys.emplace(spelled, RegKey{spelled, {}}).first->second;
    if (Created) {
      *Created += spelled.size();
    }
    if (sep == std::string_view::npos) {
      return key;
    }
    pos = sep + 1;
  }
}

std::string SerializeRegistryText(const RegTree& Tree) {
  std::string out(RegHeader);
  out += "\n\n";
  // Keys without values get their section too, otherwise they would be gone after the next read.
  // The spelling written comes from key.Path.
  for (const auto& [name, key] : Tree.Keys) {
    out += '[';
    out += RootName;
    if (!key.Path.empty()) {
      out += '\\';
      out += key.Path;
    }
    out += "]\n";
    for (const auto& [vname, value] : key.Values) {
      AppendValue(out, value);
    }
    out += '\n';
  }
  return out;
}

bool ParseRegistryText(std::string_view Text, RegTree& Out) {
  Out = RegTree{};
  if (Text.find('\0') != std::string_view::npos) {
    return false;
  }
  if (Text.substr(0, 3) == "\xEF\xBB\xBF") {
    Text.remove_prefix(3);
  }
  // Hands out the next line without its line feed or a carriage return before it, and moves Text
  // past it. A last line without a line feed is returned as well, and leaves Text empty.
  auto nextLine = [&Text]() {
    size_t nl = Text.find('\n');
    std::string_view line = Text.substr(0, nl);
    Text.remove_prefix(nl == std::string_view::npos ? Text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    return line;
  };
  if (TrimBlanks(nextLine()) != RegHeader) {
    return false;
  }
  RegTree tree;
  RegKey* key = nullptr;
  // Each section stores its ancestors' paths too; this bounds what a file of
  // many deep paths can make of that.
  size_t created = 0;
  // With 1,000,000 bytes left after the header, the new keys' paths may total 5,048,576 bytes. The
  // fixed megabyte gives small files room for deep paths.
  const size_t budget = 4 * Text.size() + (1u << 20);
  std::string joined;
  while (!Text.empty()) {
    std::string_view line = TrimBlanks(nextLine());
    if (line.empty() || line[0] == ';') {
      continue;
    }
    if (line[0] == '[') {
      std::string_view path;
      // A section that does not parse clears key, so the values below it are skipped and counted
      // instead of landing in the section before.
      key = ReadSection(line, path) ? &EnsureKey(tree, path, &created) : nullptr;
      tree.SkippedLines += key ? 0 : 1;
      if (created > budget) {
        return false; // deep paths that would blow up into far more than the file holds
      }
      continue;
    }
    RegValue v;
    size_t used = 0;
    if (line[0] == '@') {
      used = 1;
    } else if (line[0] == '"') {
      used = ReadQuoted(line, v.Name);
    }
    std::string_view rest = used ? TrimBlanks(line.substr(used)) : std::string_view();
    if (used == 0 || rest.empty() || rest[0] != '=') {
      ++tree.SkippedLines;
      continue;
    }
    rest.remove_prefix(1);
    if (StartsWithFolded(TrimBlanks(rest), "hex")) {
      // Long hex data goes on over lines that end in a backslash.
      joined.assign(rest);
      while (!joined.empty() && joined.back() == '\\' && !Text.empty()) {
        joined.pop_back();
        joined += TrimBlanks(nextLine());
      }
      // From here rest points into joined, which therefore must stay unchanged until ReadData is
      // done.
      rest = joined;
    }
    // Tested after the joining, so the continuation lines of a refused value are used up with it
    // and the whole counts as one skipped line.
    if (!key || !IsValidValueName(v.Name) || !ReadData(rest, v)) {
      ++tree.SkippedLines;
      continue;
    }
    auto it = key->Values.find(v.Name);
    if (it != key->Values.end()) {
      // For a repeated name the later data wins but the first spelling stays, in line with the map
      // key, which cannot change.
      v.Name = it->second.Name;
      it->second = std::move(v);
    } else {
      // The name is copied first because the order in which call arguments are evaluated is not
      // fixed, and v might be moved from before its name is read.
      std::string name = v.Name;
      key->Values.emplace(std::move(name), std::move(v));
    }
  }
  // Out is filled only here, so the failure returns above leave it as the empty tree set at the
  // start.
  Out = std::move(tree);
  return true;
}

} // namespace brimla::platform
