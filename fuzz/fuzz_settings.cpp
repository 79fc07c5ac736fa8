// Settings-store text: any input parses without harm, and what parses writes
// back to text that reads as the same tree, written the same way again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/RegistryText.h"

using namespace brimla::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view text(reinterpret_cast<const char*>(Data), Size);
  RegTree tree;
  if (!ParseRegistryText(text, tree)) {
    if (!tree.Keys.empty()) {
      std::abort();
    }
    return 0;
  }
  std::string written = SerializeRegistryText(tree);
  RegTree again;
  if (!ParseRegistryText(written, again) || again.SkippedLines != 0 || !(again == tree)) {
    std::abort();
  }
  if (SerializeRegistryText(again) != written) {
    std::abort();
  }
  return 0;
}
