/*
 * Feeds PCM through a library's function pointers and gathers the MP3 bytes in one string; the
 * first error ends the encoding, yet a stream that was opened still reaches Close.
 */
#include "BeTestSupport.h"

#include <algorithm>

#include "support/TestSupport.h"

namespace brimla::test {

using namespace brimla::encoders;

TBeResult EncodeWithBe(const TBeApi& Api, void* Config, const std::vector<std::int16_t>& Pcm,
                       const std::string& File) {
  TBeResult r;
  HBE_STREAM stream = 0;
  r.Error = Api.Init(Config, &r.Samples, &r.BufferSize, &stream);
  if (r.Error != BE_ERR_SUCCESSFUL) {
    return r;
  }
  std::vector<std::uint8_t> out(r.BufferSize);
  std::vector<std::int16_t> pcm(Pcm); // the interface takes non-const samples
  for (std::size_t at = 0; at < pcm.size() && r.Error == BE_ERR_SUCCESSFUL;) {
    // Samples counts the values of both channels together, and the last chunk takes what is left:
    // with 2304 per chunk, 5000 values go in as 2304, 2304 and 392.
    const std::size_t n = std::min<std::size_t>(r.Samples, pcm.size() - at);
    std::uint32_t produced = 0;
    r.Error =
        Api.Encode(stream, static_cast<std::uint32_t>(n), pcm.data() + at, out.data(), &produced);
    r.Mp3.append(reinterpret_cast<const char*>(out.data()), produced);
    at += n;
  }
  if (r.Error == BE_ERR_SUCCESSFUL) {
    std::uint32_t produced = 0;
    r.Error = Api.Deinit(stream, out.data(), &produced);
    r.Mp3.append(reinterpret_cast<const char*>(out.data()), produced);
  }
  if (!File.empty()) {
    WriteFileBytes(File, r.Mp3);
    r.TagError = Api.WriteInfoTag ? Api.WriteInfoTag(stream, File.c_str()) : BE_ERR_INVALID_HANDLE;
  }
  Api.Close(stream);
  return r;
}

} // namespace brimla::test
