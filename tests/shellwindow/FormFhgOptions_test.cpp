// The MP3 options dialog over its model: texts, the format lists following
// the In Format, OK storing and Cancel not, and the encoder radios that the
// library presence check hides.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "encoders/FhgOptions.h"
#include "encoders/ShellModelSupport.h"
#include "shell/FormFhgOptions.h"

using namespace brimla;
using brimla::encoders::TFhgOptionsModel;
using brimla::shell::TFormFhgOptions;
using brimla::test::ShellModelEnv;

namespace {

// Each test builds a ShellModelEnv first, then the model, then the form over it, so library files
// or registry values that must be seen at construction are written before the model exists. Where
// the dialog is run, a step is queued with WhenShown and Execute then blocks until that step
// clicks OK or Cancel. Outcomes are read from the controls, from the model, and from the registry
// under kKey, which is what OK is expected to have written.
const char* const kKey = "SOFTWARE\\Brimla\\Brimla MP3 Encoder";

// Labels have no click() of their own, so a press and a release are sent to the widget's centre.
// sendEvent delivers synchronously, so the effect is visible on return. The release reports
// NoButton as held, because that argument describes the state after the event.
void Click(QWidget* W) {
  const QPointF at(W->width() / 2.0, W->height() / 2.0);
  const QPointF global = W->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(W, &press);
  QApplication::sendEvent(W, &release);
}

// Searches the whole child tree; QAbstractButton covers push buttons, radios and check boxes in
// one pass. The result is grouped by widget type, not by position in the dialog, so callers should
// test with contains.
QStringList Texts(const QWidget& W) {
  QStringList texts;
  for (const QLabel* l : W.findChildren<QLabel*>()) {
    texts << l->text();
  }
  for (const QAbstractButton* b : W.findChildren<QAbstractButton*>()) {
    texts << b->text();
  }
  for (const QGroupBox* g : W.findChildren<QGroupBox*>()) {
    texts << g->title();
  }
  return texts;
}

} // namespace

// The form is never shown here: the combo box signals that keep lists and model in step also work
// on a hidden dialog, so no watchdog or modal loop is needed.
TEST(FormFhgOptions, TextsAndFormatListsFollowTheModel) {
  ShellModelEnv env;
  TFhgOptionsModel model;
  TFormFhgOptions form(model);
  EXPECT_EQ(form.windowTitle(), "Brimla MP3 Encoder Options ");
  const QStringList texts = Texts(form);
  for (const char* t : {"&In Format.......", "&Out Format..........",
                        "Encoder",           "&Fraunhofer",
                        "&LameEnc",          "&BladeEnc",
                        "Quality Mode",      "F&ast Encoder",
                        "&Normal",           "&High Quality",
                        "Padding Mode",      "&ISO",
                        "&Always",           "N&ever",
                        "&Private bit on",   "&CRC bit on",
                        "Cop&yright bit on", "&Original bit on",
                        "Allow In&tensity",  "Allow &Midside",
                        "Allow &Downmix",    "&VBR on",
                        "VBR &Quality"}) {
    // Compared with their ampersands, so a changed keyboard mnemonic fails as well as a changed
    // word.
    EXPECT_TRUE(texts.contains(t)) << t;
  }
  EXPECT_EQ(form.cbInFormat->currentText(), "44100 Hz - Stereo - 172 kbps");
  EXPECT_EQ(form.cbInFormat->count(), 6);
  EXPECT_EQ(form.cbOutFormat->count(), 48);
  EXPECT_EQ(form.cbVBR->count(), 11);
  EXPECT_EQ(form.cbVBR->currentText(), "5");

  // One In Format choice and what the Out Format box must then hold. A count of 0 goes with the
  // text "Invalid Format", so that text sits in the edit field and is not a list item.
  struct Case {
    int InIndex;
    int OutCount;
    const char* OutText;
  };
  // Valid and invalid choices alternate so that a list must refill after being emptied: index 2
  // leaves 0 entries, then index 5 must bring 24. The last case is invalid, so the typed format
  // below also starts from an empty list.
  for (const Case& c :
       {Case{0, 96, "48000 Hz - Stereo - 320 kbps"}, Case{2, 0, "Invalid Format"},
        Case{5, 24, "16000 Hz - Stereo - 320 kbps"}, Case{4, 0, "Invalid Format"}}) {
    SCOPED_TRACE(c.InIndex);
    form.cbInFormat->setCurrentIndex(c.InIndex);
    EXPECT_EQ(model.InFormat(), form.cbInFormat->itemText(c.InIndex).toStdString());
    EXPECT_EQ(form.cbOutFormat->count(), c.OutCount);
    EXPECT_EQ(form.cbOutFormat->currentText(), c.OutText);
    EXPECT_EQ(model.OutFormat(), c.OutText);
  }
  // Typing an In Format rebuilds too; choosing an Out Format reaches the model.
  form.cbInFormat->setEditText("44100 Hz - Stereo - 172 kbps");
  // Fatal on mismatch because the next step selects index 47, the last of exactly 48 entries.
  ASSERT_EQ(form.cbOutFormat->count(), 48);
  form.cbOutFormat->setCurrentIndex(47);
  EXPECT_EQ(model.OutFormat(), "22500 Hz - Mono - 32 kbps");
}

TEST(FormFhgOptions, OkStoresTheControlsAndCancelDoesNot) {
  ShellModelEnv env;
  // The plug-in's library is there, so Fraunhofer stays chosen with every panel enabled.
  brimla::test::WriteFileBytes(env.SystemDir() + "/bmfhgenct.so", "x");
  TFhgOptionsModel model;
  TFormFhgOptions form(model);
  // Declared after the form because its timer keeps a reference to it; destruction in reverse
  // order stops the timer before the dialog goes.
  brimla::test::ModalWatchdog watchdog(form);

  brimla::test::WhenShown(form, [&] {
    // A failed ASSERT leaves only this lambda, not the test: OK is then not clicked and the
    // watchdog ends the dialog.
    ASSERT_TRUE(form.rbFraunhofer->isChecked());
    form.rbModeHigh->click();
    form.rbPaddingNever->click();
    form.cbCRC->click();
    Click(form.lblMidside); // a caption's click toggles its box
    form.cbVBR->setCurrentIndex(9);
    form.cbOutFormat->setEditText("44100 Hz - Mono - 64 kbps");
    form.pbOK->click();
  });
  EXPECT_TRUE(form.Execute());
  EXPECT_FALSE(form.isVisible());
  auto& reg = env.Reg();
  // Each fallback passed to a read differs from the expected value, so a value that was not stored
  // fails too; bPrivate, for instance, falls back to true but must read false. The typed format is
  // stored whole and also in parts: Mono as nMode 3 and 64 kbps as dwBitrate 64.
  EXPECT_EQ(reg.ReadString(kKey, "OutFormat", ""), "44100 Hz - Mono - 64 kbps");
  EXPECT_EQ(reg.ReadInteger(kKey, "nPreset", -1), 2);
  EXPECT_EQ(reg.ReadInteger(kKey, "dwPsyModel", -1), 1);
  EXPECT_EQ(reg.ReadInteger(kKey, "nMode", -1), 3);
  EXPECT_EQ(reg.ReadInteger(kKey, "dwBitrate", -1), 64);
  EXPECT_EQ(reg.ReadInteger(kKey, "nVBRQuality", -1), 9);
  EXPECT_EQ(reg.ReadInteger(kKey, "btReserved1", -1), 255); // Midside
  EXPECT_TRUE(reg.ReadBool(kKey, "bCRC", false));
  EXPECT_FALSE(reg.ReadBool(kKey, "bPrivate", true));

  // Shown again, the stored settings come back; changes then cancelled stay unstored.
  std::vector<bool> shown;
  brimla::test::WhenShown(form, [&] {
    // Sampled before the clicks below change anything, and compared after Execute returns. If the
    // step never ran, the vector stays empty and the comparison with six trues fails.
    shown = {form.rbModeHigh->isChecked(),
             form.rbPaddingNever->isChecked(),
             form.cbCRC->isChecked(),
             form.cbMidside->isChecked(),
             form.cbOutFormat->currentText() == "44100 Hz - Mono - 64 kbps",
             form.cbVBR->currentText() == "9"};
    form.rbModeFast->click();
    form.cbCRC->click();
    form.pbCancel->click();
  });
  EXPECT_FALSE(form.Execute());
  EXPECT_EQ(shown, std::vector<bool>(6, true));
  // Still the value from the first run, although Fast was clicked before Cancel.
  EXPECT_EQ(reg.ReadInteger(kKey, "nPreset", -1), 2);
  EXPECT_TRUE(reg.ReadBool(kKey, "bCRC", false));
  EXPECT_TRUE(env.Boxes.empty());
}

TEST(FormFhgOptions, RadiosFollowTheLibrariesAndEnableTheirPanels) {
  // Checked is a pointer to member, so the table can name the expected radio before any form
  // exists.
  struct Case {
    const char* Name;
    std::vector<const char*> Files;
    bool Fhg, Lame, Blade; // shown
    QRadioButton* TFormFhgOptions::*Checked;
    bool Padding, Quality; // enabled
  };
  // Unlike LAME alone, BladeEnc alone does not take over the choice: Fraunhofer stays checked
  // while hidden, so both panels stay enabled.
  const Case cases[] = {
      // Nothing there: all hidden, the stored Fraunhofer choice stays.
      {"none", {}, false, false, false, &TFormFhgOptions::rbFraunhofer, true, true},
      // Only LAME: the choice moves off the hidden plug-in radio.
      {"lame", {"lame_enc.so"}, false, true, false, &TFormFhgOptions::rbLameEnc, false, true},
      {"blade", {"bladeenc.so"}, false, false, true, &TFormFhgOptions::rbFraunhofer, true, true},
  };
  // Environment, model and form are rebuilt per case, so a library file written for one case does
  // not show a radio in the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ShellModelEnv env;
    for (const char* f : c.Files) {
      brimla::test::WriteFileBytes(env.SystemDir() + "/" + f, "x");
    }
    env.Reg().WriteBool(kKey, "rbFraunhofer", true);
    TFhgOptionsModel model;
    TFormFhgOptions form(model);
    brimla::test::ModalWatchdog watchdog(form);
    brimla::test::WhenShown(form, [&] {
      EXPECT_EQ(form.rbFraunhofer->isVisible(), c.Fhg);
      EXPECT_EQ(form.rbLameEnc->isVisible(), c.Lame);
      EXPECT_EQ(form.rbBladeEnc->isVisible(), c.Blade);
      // The parentheses are required, since -> binds tighter than .* does.
      EXPECT_TRUE((form.*c.Checked)->isChecked());
      EXPECT_EQ(form.gbPadding->isEnabled(), c.Padding);
      EXPECT_EQ(form.cbIntensity->isEnabled(), c.Padding);
      EXPECT_EQ(form.lblMidside->isEnabled(), c.Padding);
      // Only the caption follows the padding state; the box itself is expected to stay enabled
      // even in the lame case.
      EXPECT_TRUE(form.cbMidside->isEnabled());
      // Quality is true in all three cases; the disabled state is covered by clicking BladeEnc
      // further down.
      EXPECT_EQ(form.gbQuality->isEnabled(), c.Quality);
      EXPECT_EQ(form.cbVBR->isEnabled(), c.Quality);
      form.pbCancel->click();
    });
    EXPECT_FALSE(form.Execute());
  }

  // Clicking through the radios: BladeEnc turns off padding and quality,
  // LAME only padding, Fraunhofer neither.
  ShellModelEnv env;
  for (const char* f : {"lame_enc.so", "bladeenc.so", "bmfhgenct.so"}) {
    brimla::test::WriteFileBytes(env.SystemDir() + "/" + f, "x");
  }
  TFhgOptionsModel model;
  TFormFhgOptions form(model);
  brimla::test::ModalWatchdog watchdog(form);
  std::vector<bool> states;
  brimla::test::WhenShown(form, [&] {
    // Fraunhofer comes last so that it is the choice OK stores, as the model and registry checks
    // at the end expect.
    for (QRadioButton* r : {form.rbBladeEnc, form.rbLameEnc, form.rbFraunhofer}) {
      r->click();
      states.push_back(form.gbPadding->isEnabled());
      states.push_back(form.gbQuality->isEnabled());
      states.push_back(form.cbVBROn->isEnabled());
    }
    form.pbOK->click();
  });
  EXPECT_TRUE(form.Execute());
  // Three values per radio in click order, for padding, quality and VBR: BladeEnc gives false,
  // false, false; LAME false, true, true; Fraunhofer true, true, true.
  EXPECT_EQ(states, (std::vector<bool>{false, false, false, false, true, true, true, true, true}));
  EXPECT_EQ(model.EncoderType(), encoders::TBMMP3EncoderType::bmetFraunhofer);
  EXPECT_TRUE(env.Reg().ReadBool(kKey, "rbFraunhofer", false));
}

// The ID3v2.4 check box starts off, is stored by OK and shown again from the
// store.
TEST(FormFhgOptions, Id3v2ChoiceIsStoredAndShown) {
  // Shared by both passes, while model and form are new in each, so the second pass can learn the
  // first one's choice only from the store.
  ShellModelEnv env;
  for (const bool tick : {true, false}) {
    SCOPED_TRACE(tick);
    TFhgOptionsModel model;
    TFormFhgOptions form(model);
    brimla::test::ModalWatchdog watchdog(form);
    bool shownChecked = !tick;
    brimla::test::WhenShown(form, [&] {
      shownChecked = form.cbId3v2->isChecked();
      // Clicks only when the box differs from the wanted state, so the box ends at tick whatever
      // it started with.
      if (form.cbId3v2->isChecked() != tick) {
        form.cbId3v2->click();
      }
      form.pbOK->click();
    });
    EXPECT_TRUE(form.Execute());
    // First run: nothing stored, so off; second: what the first stored.
    EXPECT_EQ(shownChecked, !tick);
    // The fallback is the opposite of tick, so a missing value cannot pass as a stored one.
    EXPECT_EQ(env.Reg().ReadBool(kKey, "Id3v2Tags", !tick), tick);
    EXPECT_EQ(model.cbId3v2, tick);
  }
}
