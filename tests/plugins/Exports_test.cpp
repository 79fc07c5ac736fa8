/*
 * Compares the symbols that nm finds in each encoder library with a fixed list of names, after
 * looking up every listed name through the loader as well.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "PluginTestSupport.h"
#include "support/TestSupport.h"

namespace brimla::test {
namespace {

// Each library exports its entry points and nothing else, so two of them (or
// a library and the program) never bind each other's inner symbols.
TEST(PluginExports, EachLibraryExportsExactlyItsEntryPoints) {
  if (!HaveProgram("nm")) {
    GTEST_SKIP() << "nm is not installed";
  }
  const std::set<std::string> blade = {"beInitStream",  "beEncodeChunk", "beDeinitStream",
                                       "beCloseStream", "beVersion",     "beWriteInfoTag"};
  std::set<std::string> lame = blade;
  // The two lists differ in this one name.
  lame.insert("beWriteVBRHeader");
  const std::set<std::string> fhg = {
      "EncOpen",        "EncSetOutputFormat", "EncGetCurrentConfiguration", "EncSetConfiguration",
      "EncEncode",      "EncClose",           "EncGetSupportedFormatList",  "EncGetVBRIndexTable",
      "EncWriteInfoTag"};
  const std::pair<const char*, std::set<std::string>> libraries[] = {
      {"lame_enc.so", lame}, {"bladeenc.so", blade}, {"bmfhgenct.so", fhg}};
  for (const auto& [file, expected] : libraries) {
    SCOPED_TRACE(file);
    TPluginLibrary lib(file);
    ASSERT_TRUE(lib.Loaded()) << lib.Error();
    for (const std::string& name : expected) {
      EXPECT_NE(lib.Entry<void*>(name.c_str()), nullptr) << name;
    }
    std::string out;
    // The -D option reads the dynamic symbol table, and --defined-only drops the symbols a library
    // merely imports, such as those of the C library.
    ASSERT_EQ(
        RunShell(std::string("nm -D --defined-only '") + BRIMLA_LIB_DIR + "/" + file + "'", &out),
        0);
    std::set<std::string> exported;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string address, type, name;
      // A symbol line has three words: address, type letter and name. Lines with fewer are
      // skipped.
      if (words >> address >> type >> name) {
        exported.insert(name);
      }
    }
    // Comparing whole sets fails on an extra export as well as on a missing one.
    EXPECT_EQ(exported, expected);
  }
}

} // namespace
} // namespace brimla::test
