/*
 * Turns a BladeEnc MP3 settings record into TLameParams for a constant-bit-rate stream, checking
 * rate, bit rate and mode before the caller's struct is touched.
 */
#include "BladeConfig.h"

#include <cstring>

namespace brimla::plugins {

using namespace brimla::encoders;

BE_ERR ReadBladeMp3Config(const void* Record, const std::uint32_t* Rates, int RateCount,
                          TLameParams& P) {
  BladeMp3Config c;
  std::memcpy(static_cast<void*>(&c), Record, kBladeMp3ConfigBytes);
  bool rateOk = false;
  for (int i = 0; i < RateCount; ++i) {
    rateOk = rateOk || Rates[i] == c.dwSampleRate;
  }
  static constexpr int kBitrates[] = {32,  40,  48,  56,  64,  80,  96,
                                      112, 128, 160, 192, 224, 256, 320};
  bool bitrateOk = false;
  for (int b : kBitrates) {
    bitrateOk = bitrateOk || b == c.wBitrate;
  }
  // The byMode limit also keeps the kModes index below within 0..3. A refused record leaves P as
  // it was, since P is reset only after this check.
  if (!rateOk || !bitrateOk || c.byMode > BE_MP3_MODE_MONO) {
    return BE_ERR_INVALID_FORMAT_PARAMETERS;
  }
  P = TLameParams{};
  P.InRate = static_cast<int>(c.dwSampleRate);
  P.OutRate = P.InRate;
  P.InChannels = c.byMode == BE_MP3_MODE_MONO ? 1 : 2;
  static constexpr MPEG_mode kModes[] = {STEREO, JOINT_STEREO, DUAL_CHANNEL, MONO};
  P.Mode = kModes[c.byMode];
  P.Bitrate = c.wBitrate;
  P.Private = c.bPrivate != 0;
  P.CRC = c.bCRC != 0;
  P.Copyright = c.bCopyright != 0;
  P.Original = c.bOriginal != 0;
  return BE_ERR_SUCCESSFUL;
}

} // namespace brimla::plugins
