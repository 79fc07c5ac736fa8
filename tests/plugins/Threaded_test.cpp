/*
 * Drives the MP3 encoder plug-ins from several threads and compares the outcome with the same work
 * done on one. The first two tests encode each stream alone, then all at once, and require
 * byte-equal output; the second adds the VBR tag, written through a file after the stream has
 * ended. The third closes a stream while a worker still feeds it. Workers put their results in
 * slots of their own, and the main thread joins them before the final checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <thread>

#include "BeTestSupport.h"
#include "support/TestSupport.h"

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
    // Neighbouring streams differ in rate, length and bitrate: stream 0 is 32000 Hz at 96 kbit/s,
    // stream 1 is 48000 Hz at 128. Settings leaking from one stream into another would change its
    // bytes.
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
    // The index is captured by value because the loop moves on while the thread runs. The rest is
    // by reference: the vectors already have kThreads elements, so nothing reallocates, and each
    // thread writes only element i, which needs no lock.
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

// The VBR tag is written after the stream is closed, by file name only: each
// thread that ended a stream writes its own stream's tag, whatever the other
// threads ended meanwhile.
TEST(PluginsThreaded, EachThreadWritesTheTagOfItsOwnStream) {
  TPluginLibrary lib("lame_enc.so");
  ASSERT_TRUE(lib.Loaded()) << lib.Error();
  TBeApi api(lib);
  TempDir dir;
  constexpr int kThreads = 3;
  std::vector<std::vector<std::int16_t>> pcm;
  formats::EncoderSettings record{};
  record.dwConfig = BE_CONFIG_LAME;
  record.dwStructVersion = 1;
  record.dwStructSize = 331;
  record.dwSampleRate = record.dwReSampleRate = 44100;
  record.nMode = BE_MP3_MODE_JSTEREO;
  record.dwBitrate = 32;
  record.dwMaxBitrate = 320;
  record.dwMpegVersion = MPEG1;
  record.bEnableVBR = -1;
  record.nVbrMethod = VBR_METHOD_NEW;
  record.nVBRQuality = 2;
  record.bWriteVBRHeader = -1;
  for (int i = 0; i < kThreads; ++i) {
    pcm.push_back(MakeSweep(44100, 2, 0.6 + 0.3 * i)); // tags of different lengths
  }
  // The tag call gets only a path and no stream handle, so finish must run on the thread that
  // ended the stream. The file is read back because the tag changes it on disk, not in Mp3.
  auto finish = [&](const std::string& Mp3, const std::string& File, BE_ERR& Error) {
    WriteFileBytes(File, Mp3);
    Error = api.WriteVBRHeader(File.c_str());
    return ReadFileBytes(File);
  };
  std::vector<std::string> alone(kThreads), together(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    formats::EncoderSettings s = record;
    TBeResult r = EncodeWithBe(api, &s, pcm[i]);
    ASSERT_EQ(r.Error, BE_ERR_SUCCESSFUL);
    BE_ERR e = 0;
    alone[i] = finish(r.Mp3, dir.File("alone" + std::to_string(i) + ".mp3"), e);
    ASSERT_EQ(e, BE_ERR_SUCCESSFUL);
    // Otherwise a tag call that did nothing would leave both runs equal and the comparison below
    // would pass.
    ASSERT_NE(alone[i], r.Mp3); // the tag went in
  }
  std::latch ended(kThreads);
  std::vector<BE_ERR> errors(kThreads, 1), tagErrors(kThreads, 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      formats::EncoderSettings s = record;
      TBeResult r = EncodeWithBe(api, &s, pcm[i]);
      // Workers store error codes instead of asserting: one that returned before the latch would
      // leave the others waiting for good.
      errors[i] = r.Error;
      ended.arrive_and_wait(); // every stream has ended before any tag is written
      together[i] = finish(r.Mp3, dir.File("together" + std::to_string(i) + ".mp3"), tagErrors[i]);
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(errors[i], BE_ERR_SUCCESSFUL);
    EXPECT_EQ(tagErrors[i], BE_ERR_SUCCESSFUL);
    EXPECT_TRUE(together[i] == alone[i]) << "stream " << i;
  }
}

// A stream closed on one thread while another still encodes into it: the
// call under way finishes on a live stream, the calls after it are refused.
TEST(PluginsThreaded, ClosingAStreamInUseOnAnotherThreadIsSafe) {
  for (const char* name : {"lame_enc.so", "bladeenc.so"}) {
    SCOPED_TRACE(name);
    TPluginLibrary lib(name);
    ASSERT_TRUE(lib.Loaded()) << lib.Error();
    TBeApi api(lib);
    formats::EncoderSettings lame{};
    lame.dwConfig = BE_CONFIG_LAME;
    lame.dwStructVersion = 1;
    lame.dwStructSize = 331;
    lame.dwSampleRate = lame.dwReSampleRate = 44100;
    lame.nMode = BE_MP3_MODE_JSTEREO;
    lame.dwBitrate = 128;
    lame.dwMpegVersion = MPEG1;
    formats::BladeMp3Config blade;
    blade.dwSampleRate = 44100;
    blade.byMode = BE_MP3_MODE_JSTEREO;
    blade.wBitrate = 128;
    void* config = std::string(name) == "bladeenc.so" ? static_cast<void*>(&blade) : &lame;
    // Round n closes after at least n + 1 finished calls, so the waits range from 1 to 20 calls
    // into the stream.
    for (int round = 0; round < 20; ++round) {
      std::uint32_t samples = 0, size = 0;
      HBE_STREAM h = 0;
      ASSERT_EQ(api.Init(config, &samples, &size, &h), BE_ERR_SUCCESSFUL);
      std::vector<std::int16_t> pcm = MakeSweep(44100, 2, 0.2);
      // Cut or zero-filled to the count Init reported, as each Encode call passes that many
      // samples from the same buffer.
      pcm.resize(samples);
      std::atomic<int> calls{0};
      std::atomic<bool> refused{false};
      std::thread encoder([&] {
        std::vector<std::uint8_t> out(size);
        for (int i = 0; i < 400; ++i) {
          std::uint32_t produced = 0;
          BE_ERR e = api.Encode(h, samples, pcm.data(), out.data(), &produced);
          // Counted once the call has returned and before its result is looked at, so a refused
          // call counts too.
          ++calls;
          if (e == BE_ERR_INVALID_HANDLE) {
            refused = true;
            break;
          }
          ASSERT_EQ(e, BE_ERR_SUCCESSFUL);
        }
      });
      while (calls.load() < 1 + round) {
        std::this_thread::yield();
      }
      EXPECT_EQ(api.Close(h), BE_ERR_SUCCESSFUL);
      encoder.join();
      // The close may come after the last of the 400 calls, and then nothing is left to refuse.
      EXPECT_TRUE(refused || calls.load() == 400);
    }
  }
}

} // namespace
} // namespace brimla::test
