// The MP3 options model: its lists, the record it builds, the settings store
// and the presence check of the encoder libraries.
#include <gtest/gtest.h>

#include "ShellModelSupport.h"
#include "encoders/FhgOptions.h"
#include "encoders/MMBrim.h"
#include "formats/EncoderSettings.h"

using namespace brimla;
using namespace brimla::encoders;
using brimla::formats::EncoderSettings;
using brimla::test::ShellModelEnv;
using T = TBMMP3EncoderType;

namespace {

// One byte is not a loadable library, so the tests that use this show that the presence check
// looks for the file and does not load it.
void Touch(const std::string& Path) {
  brimla::test::WriteFileBytes(Path, "x");
}

} // namespace

TEST(FhgOptions, FormatListsFollowTheInputRate) {
  EXPECT_EQ(InFormatItems(), (std::vector<std::string>{
                                 "48000 Hz - Stereo - 182 kbps", "44100 Hz - Stereo - 172 kbps",
                                 "32000 Hz - Stereo - 125 kbps", "24000 Hz - Stereo - 93 kbps",
                                 "22050 Hz - Stereo - 86 kbps", "16000 Hz - Stereo - 62 kbps"}));
  TFhgOptionsModel m;
  // Created with the 44100 input: 24 entries at 44100 Hz, then 24 at 22500 Hz.
  ASSERT_EQ(m.OutFormatList().size(), 48u);
  // The 24 entries of a rate are 14 stereo ones at 0 to 13 and 10 mono ones at 14 to 23. The
  // second rate starts at 24 and ends at 47.
  EXPECT_EQ(m.OutFormat(), "44100 Hz - Stereo - 320 kbps");
  EXPECT_EQ(m.OutFormatList()[13], "44100 Hz - Stereo - 32 kbps");
  EXPECT_EQ(m.OutFormatList()[14], "44100 Hz - Mono - 160 kbps");
  EXPECT_EQ(m.OutFormatList()[23], "44100 Hz - Mono - 32 kbps");
  EXPECT_EQ(m.OutFormatList()[24], "22500 Hz - Stereo - 320 kbps");
  EXPECT_EQ(m.OutFormatList()[47], "22500 Hz - Mono - 32 kbps");

  struct Case {
    const char* In;
    std::vector<int> Rates;
  };
  // Two inputs, 32000 and 22050, offer no output and yield "Invalid Format"; a text that is not in
  // the input list gets the same rates as the 44100 input.
  const Case cases[] = {
      {"48000 Hz - Stereo - 182 kbps", {48000, 36000, 24000, 16000}},
      {"24000 Hz - Stereo - 93 kbps", {24000, 16000}},
      {"16000 Hz - Stereo - 62 kbps", {16000}},
      {"32000 Hz - Stereo - 125 kbps", {}},
      {"22050 Hz - Stereo - 86 kbps", {}},
      {"something else", {44100, 22500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In);
    // One model goes through the rows, so this also shows that the list is replaced, not extended,
    // and that its first entry becomes the choice.
    m.SetInFormat(c.In);
    std::vector<std::string> want;
    for (int r : c.Rates) {
      auto e = OutFormatEntries(r);
      want.insert(want.end(), e.begin(), e.end());
    }
    EXPECT_EQ(m.OutFormatList(), want);
    EXPECT_EQ(m.OutFormat(), want.empty() ? std::string("Invalid Format") : want.front());
  }
}

TEST(FhgOptions, FormatWordsLeaveOutTheFinalWord) {
  EXPECT_EQ(FormatWords("44100 Hz - Stereo - 128 kbps"),
            (std::vector<std::string>{"44100", "Hz", "-", "Stereo", "-", "128"}));
  // A word counts once a separator follows it, so the last one is dropped. A slash separates
  // words, comma and dot do not.
  EXPECT_EQ(FormatWords("1,5 a.b/c"), (std::vector<std::string>{"1,5", "a.b"}));
  EXPECT_EQ(FormatWords("Invalid Format"), std::vector<std::string>{"Invalid"});
  EXPECT_TRUE(FormatWords("").empty());
}

TEST(FhgOptions, RecordFromSelections) {
  ShellModelEnv env;
  struct Case {
    const char* In;
    const char* Out;
    bool Midside;
    uint32_t Rate, Resample, Bitrate;
    int32_t Mode;
  };
  // Rate is the output rate and Resample the input rate, as the third row shows with 36000 and
  // 48000. Mono gives mode 3 even with cbMidside ticked; stereo gives 1 with it and 0 without.
  // "Invalid Format" has no rate to read and "x" is no number: both rows fall back to 44100,
  // 44100, 320 and mode 0, so the 128 in the last one is not used.
  const Case cases[] = {
      {"44100 Hz - Stereo - 172 kbps", "44100 Hz - Mono - 64 kbps", true, 44100, 44100, 64, 3},
      {"48000 Hz - Stereo - 182 kbps", "48000 Hz - Stereo - 192 kbps", true, 48000, 48000, 192, 1},
      {"48000 Hz - Stereo - 182 kbps", "36000 Hz - Stereo - 192 kbps", false, 36000, 48000, 192, 0},
      {"32000 Hz - Stereo - 125 kbps", "Invalid Format", false, 44100, 44100, 320, 0},
      {"44100 Hz - Stereo - 172 kbps", "x Hz - Stereo - 128 kbps", true, 44100, 44100, 320, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Out);
    TFhgOptionsModel m;
    // The input comes first: setting it refills the output list and selects its first entry, which
    // would overwrite an earlier output choice.
    m.SetInFormat(c.In);
    m.SetOutFormat(c.Out);
    m.cbMidside = c.Midside;
    EncoderSettings r{};
    r.dwMpegVersion = 7; // not the dialog's: left as it was
    r.bWriteVBRHeader = 1;
    ASSERT_TRUE(m.RecordFromControls(r));
    EXPECT_EQ(r.dwConfig, 256u);
    EXPECT_EQ(r.dwSampleRate, c.Rate);
    EXPECT_EQ(r.dwReSampleRate, c.Resample);
    EXPECT_EQ(r.dwBitrate, c.Bitrate);
    EXPECT_EQ(r.nMode, c.Mode);
    EXPECT_EQ(r.dwMpegVersion, 7u);
    EXPECT_EQ(r.bWriteVBRHeader, 1);
    // Byte 1 follows the box itself, not the mode: the mono row has mode 3 and still stores 255.
    EXPECT_EQ(r.btReserved[1], c.Midside ? 255 : 0);
  }

  struct Radios {
    TQualityRadio Q;
    TPaddingRadio P;
    int32_t Preset;
    uint32_t Psy;
  };
  // The preset numbers do not follow the order of the radios: Fast is 1, Normal 0, High 2. Padding
  // runs ISO 0, Never 1, Always 2.
  const Radios radios[] = {
      {TQualityRadio::rbModeFast, TPaddingRadio::rbPaddingISO, 1, 0},
      {TQualityRadio::rbModeNormal, TPaddingRadio::rbPaddingNever, 0, 1},
      {TQualityRadio::rbModeHigh, TPaddingRadio::rbPaddingAlways, 2, 2},
  };
  for (const auto& c : radios) {
    TFhgOptionsModel m;
    m.Quality = c.Q;
    m.Padding = c.P;
    m.cbPrivate = m.cbOriginal = m.cbIntensity = m.cbVBROn = true;
    m.cbCRC = m.cbCopyright = m.cbDownmix = false;
    m.cbVBR = "10";
    EncoderSettings r{};
    ASSERT_TRUE(m.RecordFromControls(r));
    EXPECT_EQ(r.nPreset, c.Preset);
    EXPECT_EQ(r.dwPsyModel, c.Psy);
    // A ticked box is written as -1, not 1, so code that reads these fields must test for nonzero.
    EXPECT_EQ(r.bPrivate, -1);
    EXPECT_EQ(r.bCRC, 0);
    EXPECT_EQ(r.bCopyright, 0);
    EXPECT_EQ(r.bOriginal, -1);
    EXPECT_EQ(r.bEnableVBR, -1);
    EXPECT_EQ(r.nVBRQuality, 10);
    // Bytes 0 to 3 stand for intensity, mid/side, downmix and VBR, 255 when ticked. cbMidside is
    // not set above and is off in a fresh model.
    const uint8_t want[4] = {255, 0, 0, 255};
    EXPECT_EQ(0, std::memcmp(r.btReserved, want, 4));
    for (size_t i = 4; i < formats::kReservedSize; ++i) {
      ASSERT_EQ(r.btReserved[i], 0) << i;
    }
  }

  // A VBR quality that is no number is a failure of its own.
  TFhgOptionsModel m;
  m.OnError = [&](const std::string& Text) { env.Boxes.push_back(Text); };
  // This text cannot be read as a number, so RecordFromControls returns false and reports once
  // through OnError.
  m.cbVBR = "high";
  EncoderSettings r{};
  EXPECT_FALSE(m.RecordFromControls(r));
  EXPECT_EQ(env.Boxes,
            std::vector<std::string>{"Error setting parameters for Brimla MP3 Encoder."});
}

TEST(FhgOptions, RecordToControlsAndBack) {
  TFhgOptionsModel m;
  EncoderSettings r{};
  r.nPreset = 7;    // any other value: High
  r.dwPsyModel = 9; // any other value: Always
  // A 1 ticks the box too, although the dialog itself writes -1.
  r.bCRC = 1;
  r.bEnableVBR = -1; // the VBR box follows byte 87 in the end
  r.nVBRQuality = 3;
  r.btReserved[0] = 255;
  r.btReserved[2] = 254; // only 255 ticks
  ASSERT_TRUE(m.RecordToControls(r));
  EXPECT_EQ(m.Quality, TQualityRadio::rbModeHigh);
  EXPECT_EQ(m.Padding, TPaddingRadio::rbPaddingAlways);
  EXPECT_TRUE(m.cbCRC);
  EXPECT_FALSE(m.cbPrivate);
  EXPECT_FALSE(m.cbVBROn);
  EXPECT_EQ(m.cbVBR, "3");
  EXPECT_TRUE(m.cbIntensity);
  EXPECT_FALSE(m.cbDownmix);

  // A record the dialog made comes back unchanged through the controls.
  m.Quality = TQualityRadio::rbModeNormal;
  m.Padding = TPaddingRadio::rbPaddingNever;
  m.cbVBROn = m.cbMidside = m.cbCopyright = true;
  m.SetOutFormat("44100 Hz - Stereo - 160 kbps");
  EncoderSettings a{};
  ASSERT_TRUE(m.RecordFromControls(a));
  TFhgOptionsModel n;
  // The output format is handed over as text beside the record; the input format is the default
  // one in both models.
  n.SetOutFormat(m.OutFormat());
  ASSERT_TRUE(n.RecordToControls(a));
  EncoderSettings b{};
  ASSERT_TRUE(n.RecordFromControls(b));
  EXPECT_EQ(a, b);
}

TEST(FhgOptions, EncoderChoiceAndDescription) {
  TFhgOptionsModel m;
  EXPECT_EQ(m.EncoderType(), T::bmetFraunhofer);
  // A fresh model stands on Fast; loading from an empty store sets Normal instead, as a later test
  // shows.
  EXPECT_EQ(m.EncoderDescription(), "Fraunhofer MP3 Encoder, Fast Mode");
  m.SetEncoderType(T::bmetLameEnc);
  EXPECT_TRUE(m.LameEncChosen());
  EXPECT_FALSE(m.FraunhoferChosen());
  m.Quality = TQualityRadio::rbModeHigh;
  EXPECT_EQ(m.EncoderDescription(), "Lame MP3 Encoder, High Quality Mode");
  EXPECT_TRUE(m.QualityControlsEnabled());
  // Choosing LAME leaves the quality controls on and the padding controls off. BladeEnc turns
  // quality off as well, and its description names no mode.
  EXPECT_FALSE(m.PaddingControlsEnabled());
  m.SetEncoderType(T::bmetBladeEnc);
  EXPECT_EQ(m.EncoderType(), T::bmetBladeEnc);
  EXPECT_EQ(m.EncoderDescription(), "Blade MP3 Encoder");
  EXPECT_FALSE(m.QualityControlsEnabled());
  // A value that belongs to no radio falls back to Fraunhofer.
  m.SetEncoderType(static_cast<T>(9));
  EXPECT_EQ(m.EncoderType(), T::bmetFraunhofer);
  m.Quality = TQualityRadio::rbModeNormal;
  EXPECT_EQ(m.EncoderDescription(), "Fraunhofer MP3 Encoder, Normal Mode");
  // Unchecking the checked radio leaves none: the shell then has no encoder.
  m.SetRadioChecked(T::bmetFraunhofer, false);
  EXPECT_EQ(m.EncoderDescription(), "No MP3 Encoder to use");
  // With no radio checked EncoderType still answers Fraunhofer, so it cannot tell that there is no
  // encoder; the description can.
  EXPECT_EQ(m.EncoderType(), T::bmetFraunhofer);
}

TEST(FhgOptions, EmptyOrWrongStoreGivesDefaults) {
  ShellModelEnv env;
  auto& reg = env.Reg();
  const std::string key = "SOFTWARE\\Brimla\\Brimla MP3 Encoder";
  // The pass without values must come first, because what the second pass writes stays in the
  // store for the rest of the test.
  for (bool wrongKinds : {false, true}) {
    SCOPED_TRACE(wrongKinds ? "values of the wrong kind" : "no values");
    if (wrongKinds) {
      ASSERT_TRUE(reg.WriteInteger(key, "InFormat", 5));
      ASSERT_TRUE(reg.WriteInteger(key, "OutFormat", 5));
      // A string is not converted to a number: "128" and "2" are ignored, so the bitrate stays
      // that of an empty record and the version gets its default of 1.
      ASSERT_TRUE(reg.WriteString(key, "dwBitrate", "128"));
      ASSERT_TRUE(reg.WriteString(key, "dwMpegVersion", "2"));
      ASSERT_TRUE(reg.WriteString(key, "bPrivate", "1"));
      ASSERT_TRUE(reg.WriteString(key, "btReserved1", "255"));
      ASSERT_TRUE(reg.WriteString(key, "rbFraunhofer", "0"));
    }
    TFhgOptionsModel m;
    // Set to High so that the Normal expected below can only come from loading.
    m.Quality = TQualityRadio::rbModeHigh;
    m.FormActivate();
    EncoderSettings r{};
    ASSERT_TRUE(m.LoadFromRegistry(r));
    EncoderSettings want{};
    want.dwMpegVersion = 1;
    EXPECT_EQ(r, want);
    EXPECT_EQ(m.InFormat(), "44100 Hz - Stereo - 172 kbps");
    // Without a stored value the choice is 128 kbps, not the first entry of the list, which is
    // 320.
    EXPECT_EQ(m.OutFormat(), "44100 Hz - Stereo - 128 kbps");
    EXPECT_EQ(m.Quality, TQualityRadio::rbModeNormal);
    EXPECT_EQ(m.Padding, TPaddingRadio::rbPaddingISO);
    EXPECT_TRUE(m.FraunhoferChosen());
    // No library in the system folder: every radio hidden, the choice kept.
    EXPECT_FALSE(m.RadioVisible(T::bmetFraunhofer));
    EXPECT_FALSE(m.RadioVisible(T::bmetLameEnc));
    EXPECT_FALSE(m.RadioVisible(T::bmetBladeEnc));
  }
  EXPECT_TRUE(env.Boxes.empty());
}

TEST(FhgOptions, StoreRoundTrip) {
  ShellModelEnv env;
  // With this library present LAME's radio stays visible, so the choice survives the presence
  // check when the settings are read back.
  Touch(env.SystemDir() + "/lame_enc.so");
  const std::string key = "SOFTWARE\\Brimla\\Brimla MP3 Encoder";
  {
    TFhgOptionsModel m; // the shell's key, with its leading backslash
    m.SetInFormat("48000 Hz - Stereo - 182 kbps");
    m.SetOutFormat("24000 Hz - Mono - 48 kbps");
    m.SetEncoderType(T::bmetLameEnc);
    m.Quality = TQualityRadio::rbModeHigh;
    m.Padding = TPaddingRadio::rbPaddingNever;
    m.cbCRC = m.cbOriginal = m.cbDownmix = m.cbVBROn = true;
    m.cbId3v2 = true;
    m.cbVBR = "7";
    m.BeginExecute();
    m.pbOKClick();
    EXPECT_TRUE(m.Result());
  }
  auto& reg = env.Reg();
  EXPECT_EQ(reg.ReadString(key, "InFormat", ""), "48000 Hz - Stereo - 182 kbps");
  EXPECT_EQ(reg.ReadString(key, "OutFormat", ""), "24000 Hz - Mono - 48 kbps");
  struct Value {
    const char* Name;
    int32_t Want;
  };
  // The store keeps ticked boxes as 1 where the record has -1; loading below turns bCRC back into
  // -1. dwSampleRate is the output rate 24000, dwReSampleRate the input rate 48000.
  const Value values[] = {
      {"dwSampleRate", 24000},
      {"dwReSampleRate", 48000},
      {"nMode", 3},
      {"dwBitrate", 48},
      {"nPreset", 2},
      {"dwPsyModel", 1},
      {"nVBRQuality", 7},
      {"dwMpegVersion", 0}, // the dialog's own record: the shell sets 1 afterwards
      {"btReserved0", 0},
      {"btReserved1", 0},
      {"btReserved2", 255},
      {"btReserved3", 255},
      {"bPrivate", 0},
      {"bCRC", 1},
      {"bCopyright", 0},
      {"bOriginal", 1},
      {"bWriteVBRHeader", 0},
      {"bEnableVBR", 1},
      {"rbFraunhofer", 0},
      {"rbBladeEnc", 0},
      {"rbLameEnc", 1},
      {"Id3v2Tags", 1},
  };
  for (const auto& v : values) {
    EXPECT_TRUE(reg.ValueExists(key, v.Name)) << v.Name;
    EXPECT_EQ(reg.ReadInteger(key, v.Name, -99), v.Want) << v.Name;
  }
  EXPECT_FALSE(reg.ValueExists(key, "UseBladeEnc"));

  TFhgOptionsModel back;
  back.FormActivate();
  EXPECT_EQ(back.InFormat(), "48000 Hz - Stereo - 182 kbps");
  EXPECT_EQ(back.OutFormat(), "24000 Hz - Mono - 48 kbps");
  // 96 entries are four rates of 24, the list of the 48000 Hz input, so restoring the input format
  // also refilled the output list.
  EXPECT_EQ(back.OutFormatList().size(), 96u);
  EXPECT_EQ(back.EncoderType(), T::bmetLameEnc);
  EXPECT_TRUE(back.RadioVisible(T::bmetLameEnc));
  EXPECT_EQ(back.Quality, TQualityRadio::rbModeHigh);
  EXPECT_EQ(back.Padding, TPaddingRadio::rbPaddingNever);
  EXPECT_TRUE(back.cbCRC && back.cbOriginal && back.cbDownmix && back.cbVBROn);
  EXPECT_TRUE(back.cbId3v2);
  // A new model does not read this value by itself: the stored Id3v2Tags is 1 at this point, yet
  // the box is off until FormActivate.
  EXPECT_FALSE(TFhgOptionsModel().cbId3v2) << "off until chosen";
  EXPECT_FALSE(back.cbPrivate || back.cbCopyright || back.cbIntensity || back.cbMidside);
  EXPECT_EQ(back.cbVBR, "7");
  EncoderSettings r{};
  ASSERT_TRUE(back.LoadFromRegistry(r));
  EXPECT_EQ(r.bCRC, -1);
  // A stored 0 is returned as it is; the default of 1 applies only when no usable value is there.
  EXPECT_EQ(r.dwMpegVersion, 0u);
  EXPECT_EQ(back.EncoderDescription(), "Lame MP3 Encoder, High Quality Mode");
  EXPECT_TRUE(env.Boxes.empty());
}

TEST(FhgOptions, PresenceCheckMovesTheChoiceOffHiddenRadios) {
  struct Case {
    const char* Name;
    std::vector<const char*> Files;
    T Checked;
    T Want;
    bool Fhg, Lame, Blade; // visible after the check
  };
  // The choice moves only when its own library is gone. LAME and BladeEnc stand in for each other,
  // while Fraunhofer gives way to LAME only: with just BladeEnc present it stays on its hidden
  // radio. With no library at all the choice stays as well.
  const Case cases[] = {
      {"none", {}, T::bmetLameEnc, T::bmetLameEnc, false, false, false},
      {"all",
       {"bmfhgenct.so", "lame_enc.so", "bladeenc.so"},
       T::bmetBladeEnc,
       T::bmetBladeEnc,
       true,
       true,
       true},
      {"plug-in gone, LAME there",
       {"lame_enc.so"},
       T::bmetFraunhofer,
       T::bmetLameEnc,
       false,
       true,
       false},
      {"plug-in gone, only BladeEnc",
       {"bladeenc.so"},
       T::bmetFraunhofer,
       T::bmetFraunhofer,
       false,
       false,
       true},
      {"LAME gone, BladeEnc there",
       {"bladeenc.so"},
       T::bmetLameEnc,
       T::bmetBladeEnc,
       false,
       false,
       true},
      {"BladeEnc gone, LAME there",
       {"lame_enc.so"},
       T::bmetBladeEnc,
       T::bmetLameEnc,
       false,
       true,
       false},
      // The radio stands for the library the plug-in encoder binds, not for
      // another file of a similar name.
      {"only a look-alike",
       {"bmfhgencr.so", "bmfhgencr.dll"},
       T::bmetFraunhofer,
       T::bmetFraunhofer,
       false,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each row gets its own system folder, so libraries touched for one row are not found by the
    // next.
    ShellModelEnv env;
    for (const char* f : c.Files) {
      Touch(env.SystemDir() + "/" + f);
    }
    TFhgOptionsModel m;
    m.SetEncoderType(c.Checked);
    m.CheckLibraryPresence();
    EXPECT_EQ(m.EncoderType(), c.Want);
    EXPECT_EQ(m.RadioVisible(T::bmetFraunhofer), c.Fhg);
    EXPECT_EQ(m.RadioVisible(T::bmetLameEnc), c.Lame);
    EXPECT_EQ(m.RadioVisible(T::bmetBladeEnc), c.Blade);
  }

  // The plug-in library named in the settings store is the one looked for.
  ShellModelEnv env;
  Touch(env.SystemDir() + "/myfhg.so");
  // The stored "MyFhg.dll" is matched with the file myfhg.so: neither the letter case nor the .dll
  // extension has to agree with the file on disk.
  ASSERT_TRUE(env.Reg().WriteString(kBrimRegistryKey, kFhgEncoderValue, "MyFhg.dll"));
  TFhgOptionsModel m;
  m.CheckLibraryPresence();
  EXPECT_TRUE(m.RadioVisible(T::bmetFraunhofer));
}
