#include <gtest/gtest.h>

#include <thread>

#include "BeTestSupport.h"

namespace brimla::test {
namespace {

using namespace brimla::encoders;

// Streams on several threads at once (the shell encodes on the pump's worker
// while other instances may open and close theirs) share nothing: each
// output equals the one made alone.
TEST(PluginsThreaded, ConcurrentStreamsAreIndependent) {
  TPluginLibrary lib("lame_enc.so");
  ASSERT_TRUE(lib.Loaded()) << lib.Error();
  TBeApi api(lib);
  constexpr int kThreads = 4;
  std::vector<std::vector<std::int16_t>> pcm;
  std::vector<formats::EncoderSettings> records(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    const std::uint32_t rate = i % 2 ? 48000 : 32000;
    pcm.push_back(MakeSweep(static_cast<int>(rate), 2, 0.5 + 0.1 * i));
    formats::EncoderSettings& s = records[i];
    s.dwConfig = BE_CONFIG_LAME;
    s.dwStructVersion = 1;
    s.dwStructSize = 331;
    s.dwSampleRate = s.dwReSampleRate = rate;
    s.nMode = BE_MP3_MODE_JSTEREO;
    s.dwBitrate = 96 + 32 * static_cast<std::uint32_t>(i);
    s.dwMpegVersion = MPEG1;
  }
  std::vector<std::string> alone(kThreads), together(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    TBeResult r = EncodeWithBe(api, &records[i], pcm[i]);
    ASSERT_EQ(r.Error, BE_ERR_SUCCESSFUL);
    alone[i] = r.Mp3;
  }
  std::vector<std::thread> threads;
  std::vector<BE_ERR> errors(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      formats::EncoderSettings s = records[i];
      TBeResult r = EncodeWithBe(api, &s, pcm[i]);
      errors[i] = r.Error;
      together[i] = r.Mp3;
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(errors[i], BE_ERR_SUCCESSFUL);
    EXPECT_TRUE(together[i] == alone[i]) << "stream " << i;
  }
}

} // namespace
} // namespace brimla::test
