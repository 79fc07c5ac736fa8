// The recorder's main window under the offscreen platform: menus, short-cuts
// and hints, the size rules, settings kept from one start to the next, the
// first-run prompt, the meters' message without an input device, context
// help, and remote commands over a session bus of the test's own.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <map>

#include "../dialogs/DialogTestSupport.h"
#include "RecorderWindowEnv.h"
#include "dialogs/LevelMeter.h"
#include "dialogs/PictureButton.h"
#include "dialogs/QtPlatform.h"
#include "dialogs/RemoteCommands.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "recorder/FormAudioRecorderMain.h"
#include "recorder/FormRecorderWidgets.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

using namespace brimla;
using namespace brimla::recorder;
using namespace brimla::test;
namespace fs = std::filesystem;

namespace {

// Compares the whole title including its ampersand, so "&Input" is found and "Input" is not. The
// result is null when no menu matches.
QMenu* MenuTitled(QMenuBar* Bar, const QString& Title) {
  for (QAction* a : Bar->actions()) {
    if (a->menu() && a->text() == Title) {
      return a->menu();
    }
  }
  return nullptr;
}

// Qt delivers short-cuts to the active window only, so tests that send keys use this instead of a
// plain show().
void ShowActive(QWidget& W) {
  W.show();
  W.activateWindow();
  QApplication::setActiveWindow(&W);
  QApplication::processEvents();
}

TEST(FormAudioRecorderMainWindow, MenusShortcutsButtonsAndHints) {
  RecorderWindowEnv env;
  env.Installed();
  TFormAudioRecorderMainWindow w(env.Drivers());
  w.FormCreate();
  EXPECT_EQ(w.windowTitle(), "Brimla Audio Recorder");

  struct Item {
    const char* Menu;
    const char* Caption;
    const char* Shortcut;
    bool Visible;
  };
  const Item items[] = {
      {"&Session", "&Clear", "Ctrl+W", true},
      {"&Session", "&Destination", "", false},
      {"&Session", "&Empty Folder", "", false},
      {"&Session", "&Export to M3U List", "", true},
      {"&Session", "E&xit", "", true},
      {"&Input", "P&revious", "Ctrl+R", true},
      {"&Input", "&Play", "Ctrl+P", true},
      {"&Input", "&Next", "Ctrl+N", true},
      {"&Input", "Record/Split", "F12", true},
      {"&Input", "&Rename", "", true},
      {"&Input", "&Edit", "", false},
      {"&Input", "Stop", "F10", true},
      {"MP3", "Convert Files to MP3", "Ctrl+M", true},
      {"&Options", "Audio &Source Data", "", true},
      {"&Options", "&Devices", "Ctrl+D", true},
      {"&Options", "Disable time counters", "", true},
      {"&Options", "&Filters", "", false},
      {"&Options", "&Font", "Ctrl+F", true},
      {"&Options", "&General Options", "Ctrl+G", true},
      {"&Options", "&Timer", "", true},
      {"&Options", "Track &Names", "", true},
      {"&Help", "&About", "", true},
      {"&Help", "&Index", "Ctrl+H", true},
      {"&Help", "&FAQ", "", true},
  };
  std::map<QString, int> keys;
  for (const Item& i : items) {
    SCOPED_TRACE(std::string(i.Menu) + " / " + i.Caption);
    QMenu* menu = MenuTitled(w.menuBar(), i.Menu);
    ASSERT_NE(menu, nullptr);
    QAction* found = nullptr;
    for (QAction* a : menu->actions()) {
      if (a->text() == i.Caption) {
        found = a;
      }
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->shortcut().toString(), QString(i.Shortcut));
    EXPECT_EQ(found->isVisible(), i.Visible);
  }
  // Menu titles in order; a key belongs to one action only (a key on two
  // actions would fire neither).
  QStringList titles;
  for (QAction* a : w.menuBar()->actions()) {
    titles << a->text();
  }
  EXPECT_EQ(titles, QStringList({"&Session", "&Input", "MP3", "&Options", "&Help"}));
  for (QAction* a : w.findChildren<QAction*>()) {
    if (!a->shortcut().isEmpty()) {
      ++keys[a->shortcut().toString()];
    }
  }
  for (const auto& [key, count] : keys) {
    EXPECT_EQ(count, 1) << key.toStdString();
  }
  EXPECT_EQ(keys.count("Ctrl+G"), 1u);

  EXPECT_EQ(w.sbRecord->toolTip(), "This button records the selectef track in the track list.");
  for (dialogs::TPictureButton* b : {w.sbPrevious, w.sbPlay, w.sbNext, w.sbStop, w.sbEject}) {
    EXPECT_FALSE(b->toolTip().isEmpty()) << b->objectName().toStdString();
  }
  EXPECT_EQ(w.sbFont->toolTip(), "Edit font and color");
  EXPECT_EQ(w.sbHelp->toolTip(), "Open the help file.");

  // The grid: four columns with their headers, lime on black.
  ASSERT_EQ(w.Grid->columnCount(), 4);
  const char* headers[] = {"Nb", "Track Name", "Time", "Size (kB)"};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(w.Grid->horizontalHeaderItem(c)->text(), headers[c]);
  }
  EXPECT_EQ(w.Grid->rowCount(), 0);
  EXPECT_EQ(w.Grid->palette().color(QPalette::Base), QColor(Qt::black));
  EXPECT_EQ(w.Grid->palette().color(QPalette::Text), QColor(0, 255, 0));
  EXPECT_EQ(w.levelLeft->BarColor(), QColor(0, 255, 0));
  EXPECT_EQ(w.levelRight->BackgroundColor(), QColor(Qt::black));

  // Sliders at their design positions with their value labels.
  EXPECT_EQ(w.WhideGate->value(), 8);
  EXPECT_EQ(w.lblWhideGateStr->text(), "269 ms");
  EXPECT_EQ(w.lblVolume->text(), "100 %");
  EXPECT_EQ(w.Volume->minimum(), 25);
  EXPECT_EQ(w.Volume->maximum(), 400);
  EXPECT_EQ(w.lblNoiseGateStr->text(), "132");
  EXPECT_EQ(w.lblNoiseGateDb->text(), "-38 dB");
  EXPECT_EQ(LogSliderToValue(w.NoiseGate->value(), w.Recorder().NoiseGate.Min,
                             w.Recorder().NoiseGate.Max),
            132);
  // Not recording: no lamp, no counters; the status bar shows folder and format.
  EXPECT_FALSE(w.ledRecordOn->isVisibleTo(&w));
  EXPECT_FALSE(w.lblTime->isVisibleTo(&w));
  EXPECT_EQ(w.StatusPanel[0]->text(), "Output Folder");
  EXPECT_EQ(w.StatusPanel[1]->text().toStdString(), fs::current_path().string());
  EXPECT_EQ(w.StatusPanel[2]->text(), "44100 Hz; 16 Bits; Stereo");
  w.close();
}

TEST(FormAudioRecorderMainWindow, ShortcutsRecordAndStopAndGeneralOptionsTakesCtrlG) {
  RecorderWindowEnv env;
  env.Installed();
  // In real time the device delivers its buffers by the clock, so the test runs the event loop and
  // does not tick it by hand.
  env.Input.SetRealTime(true);
  TFormAudioRecorderMainWindow w(env.Drivers());
  // The modal options dialog would wait for a user: count its opening instead.
  int dialogs = 0;
  w.Recorder().OnShowGeneralOptions = [&] {
    ++dialogs;
    return false;
  };
  ShowActive(w);
  w.FormCreate();
  // One counter follows the menu action and the other the recorder's callback. Together they show
  // that the key fired the action once and that the action reached the recorder.
  int generalOptions = 0;
  QObject::connect(w.miGeneralOptions, &QAction::triggered, [&] { ++generalOptions; });
  QTest::keyClick(&w, Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(generalOptions, 1);
  EXPECT_EQ(dialogs, 1);

  // From here to F10 the window is in its recording state: the counters show, while the options,
  // the font and the grid are locked. The checks after F10 expect the counters hidden and the
  // options and grid free again.
  QTest::keyClick(&w, Qt::Key_F12);
  ASSERT_TRUE(w.Recorder().FRecording);
  EXPECT_EQ(w.Grid->rowCount(), 1);
  EXPECT_EQ(w.Grid->item(0, 1)->text(), "Track001.wav");
  EXPECT_TRUE(w.lblTime->isVisibleTo(&w));
  EXPECT_FALSE(w.miGeneralOptions->isEnabled());
  EXPECT_FALSE(w.miFont->isEnabled());
  EXPECT_FALSE(w.Grid->isEnabled());
  // The display timer writes the time into the row; the lamp blinks.
  bool lit = false, dark = false;
  // The conditional picks one of the two flags and sets it, so both are true after the lamp was
  // seen in each state. The wait also needs the size cell, which the display timer fills.
  RunEventsUntil(
      [&] {
        (w.ledRecordOn->Lit() ? lit : dark) = true;
        return lit && dark && !w.Grid->item(0, 3)->text().isEmpty();
      },
      5000);
  EXPECT_TRUE(lit);
  EXPECT_TRUE(dark);
  EXPECT_FALSE(w.Grid->item(0, 2)->text().isEmpty());

  QTest::keyClick(&w, Qt::Key_F10);
  EXPECT_FALSE(w.Recorder().FRecording);
  EXPECT_FALSE(w.lblTime->isVisibleTo(&w));
  EXPECT_TRUE(w.miGeneralOptions->isEnabled());
  EXPECT_TRUE(w.Grid->isEnabled());
  // A plain WAV header takes 44 bytes, so a larger file holds recorded samples.
  EXPECT_TRUE(fs::file_size(env.Dir.File("Track001.wav")) > 44);
  EXPECT_TRUE(env.Boxes.empty());
  w.close();
}

// Tone (or silence) of 16-bit stereo frames at 44100 Hz.
std::string Tone(double Seconds, double Amplitude) {
  // A frame is two channels of two bytes. 1.5 seconds are 66150 frames, or 264600 bytes.
  const size_t frames = static_cast<size_t>(Seconds * 44100);
  std::string out(frames * 4, '\0');
  for (size_t i = 0; i < frames; ++i) {
    // Amplitude is a share of full scale: 0.5 peaks at about 16383, and 0 gives plain silence of
    // the same length.
    const auto v = static_cast<int16_t>(Amplitude * 32767 * std::sin(i * 2 * M_PI * 440 / 44100));
    // Both channels get the same sample, low byte first: -2 is stored as FE FF.
    for (int c = 0; c < 2; ++c) {
      out[i * 4 + c * 2] = static_cast<char>(v & 0xFF);
      out[i * 4 + c * 2 + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
  }
  return out;
}

// Auto Track splits on a pause; the new track's row counts its own time and
// size while it records, as the first one did.
TEST(FormAudioRecorderMainWindowThreaded, AutoTrackSplitShowsTheNewTracksTimeAndSize) {
  RecorderWindowEnv env;
  env.Installed();
  // A first track of 1.5 s, a pause of 0.6 s to split on, then a tone of 30 s, long enough for the
  // second track to be still recording while its row is checked.
  env.Input.SetSamples(Tone(1.5, 0.5) + Tone(0.6, 0) + Tone(30, 0.5), false);
  env.Input.SetRealTime(true);
  TFormAudioRecorderMainWindow w(env.Drivers());
  w.show();
  w.FormCreate();
  // Set before recording starts: the first tone lasts longer than this 1, and with the gate at its
  // minimum the 0.6 s pause is enough for a split.
  w.MinSec->setValue(1);
  w.WhideGate->setValue(w.WhideGate->minimum());
  w.cbAutoTrack->click();
  ASSERT_TRUE(w.cbAutoTrack->isChecked());
  w.sbRecord->click();
  // Reaching two rows means that the split has happened. The first row must have kept its time,
  // and the second has to fill its own cells afterwards.
  ASSERT_TRUE(RunEventsUntil([&] { return w.Grid->rowCount() == 2; }, 10000));
  EXPECT_FALSE(w.Grid->item(0, 2)->text().isEmpty());
  ASSERT_TRUE(RunEventsUntil([&] { return !w.Grid->item(1, 3)->text().isEmpty(); }, 3000))
      << "the second track's size stays empty";
  EXPECT_FALSE(w.lblTime->text().isEmpty());
  // No events run after the wait above, so the label and the cell still come from the same display
  // update and must agree.
  EXPECT_EQ(w.lblTime->text(), w.Grid->item(1, 2)->text());
  w.sbStop->click();
  EXPECT_FALSE(w.Recorder().FRecording);
  w.close();
}

TEST(FormAudioRecorderMainWindow, SizeRules) {
  RecorderWindowEnv env;
  env.Installed();
  TFormAudioRecorderMainWindow w(env.Drivers());
  w.show();
  w.FormCreate();
  QApplication::processEvents();
  // The design size, raised to the minimum height.
  EXPECT_EQ(w.width(), 588);
  EXPECT_EQ(w.height(), 360);
  w.resize(300, 100);
  QApplication::processEvents();
  EXPECT_EQ(w.width(), 588);
  EXPECT_EQ(w.height(), 360);
  w.resize(900, 600);
  QApplication::processEvents();
  EXPECT_EQ(w.width(), 900);
  EXPECT_EQ(w.height(), 600);
  const int widths[] = {25, 700, 75, 60};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(w.Grid->columnWidth(c), widths[c]) << c;
  }
  EXPECT_EQ(w.StatusPanel[0]->width(), 75);
  // Panel 1 leaves room for what shows beside the panels (the disk's time left here).
  EXPECT_FALSE(w.lblDisk->isHidden());
  int beside = 0;
  for (QLabel* l : {w.lblOverruns, w.lblSchedule, w.lblDisk, w.lblRemoteOff}) {
    beside += l->isHidden() ? 0 : l->sizeHint().width() + 2;
  }
  EXPECT_EQ(w.StatusPanel[1]->width(), 900 - 225 - beside);
  EXPECT_GE(w.StatusPanel[2]->width(),
            w.StatusPanel[2]->fontMetrics().horizontalAdvance(w.StatusPanel[2]->text()));
  // Every column fits the grid at the smallest size.
  w.resize(588, 360);
  QApplication::processEvents();
  int sum = 0;
  for (int c = 0; c < 4; ++c) {
    sum += w.Grid->columnWidth(c);
  }
  EXPECT_LE(sum, w.Grid->viewport()->width());
  EXPECT_GE(w.Grid->height(), 3 * 19);
  w.close();
}

TEST(FormAudioRecorderMainWindow, SettingsWrittenAtCloseAreFoundAtTheNextStart) {
  RecorderWindowEnv env;
  env.Installed();
  {
    // The inner block ends the first window before the second is made, so the values can reach the
    // second one only through the store.
    TFormAudioRecorderMainWindow w(env.Drivers());
    w.show();
    w.FormCreate();
    w.Volume->setValue(150);
    w.WhideGate->setValue(12);
    // setValue takes a handle position: 60 between 20 and 200 lies at about 477, and reading that
    // position back gives 60 again.
    w.NoiseGate->setValue(LogValueToSlider(60, 20, 200));
    w.cbAutoTrack->click();
    w.cbAllowMaxRec->click();
    w.miDisableTimeCounters->trigger();
    EXPECT_EQ(w.lblVolume->text(), "150 %");
    EXPECT_EQ(w.Recorder().NoiseGate.Position, 60);
    EXPECT_EQ(w.Recorder().WhideGate.Position, 12);
    w.close();
  }
  // The store is checked between the two windows, which tells a setting that was not written from
  // one that was not read.
  EXPECT_EQ(env.Reg().ReadInteger(kMainKey, "Volume", 0), 150);
  EXPECT_TRUE(env.Reg().ReadBool(kMainKey, "AutoTrack", false));
  TFormAudioRecorderMainWindow w(env.Drivers());
  w.show();
  w.FormCreate();
  EXPECT_EQ(w.Volume->value(), 150);
  EXPECT_EQ(w.lblVolume->text(), "150 %");
  EXPECT_EQ(w.WhideGate->value(), 12);
  EXPECT_EQ(w.lblWhideGateStr->text(), "403 ms");
  EXPECT_EQ(w.lblNoiseGateStr->text(), "60");
  EXPECT_TRUE(w.cbAutoTrack->isChecked());
  EXPECT_TRUE(w.cbAllowMaxRec->isChecked());
  EXPECT_FALSE(w.cbAllowMute->isVisibleTo(&w)) << "Allow Mute goes with Auto Track";
  EXPECT_TRUE(w.miDisableTimeCounters->isChecked());
  EXPECT_TRUE(env.Boxes.empty());
  w.close();
}

TEST(FormAudioRecorderMainWindow, FirstRunPromptOnceAndInstalledWhateverTheAnswer) {
  for (platform::TModalResult answer :
       {platform::TModalResult::mrOk, platform::TModalResult::mrNo}) {
    // A fresh environment for each answer, without the call to Installed(), so that both rounds
    // really are a first run.
    RecorderWindowEnv env;
    env.Answer = answer;
    {
      TFormAudioRecorderMainWindow w(env.Drivers());
      // OK opens the options and devices dialogs, which are modal: count them instead.
      int dialogs = 0;
      w.Recorder().OnShowGeneralOptions = [&] {
        ++dialogs;
        return false;
      };
      w.Recorder().OnShowDevices = [&] {
        ++dialogs;
        return false;
      };
      w.show();
      w.FormCreate();
      // OK leads to the options and the devices, two dialogs. No leads to neither.
      EXPECT_EQ(dialogs, answer == platform::TModalResult::mrOk ? 2 : 0);
      ASSERT_EQ(env.Boxes.size(), 1u);
      EXPECT_EQ(env.Boxes[0], FirstRunText());
      EXPECT_EQ(env.Buttons[0], platform::TMsgButtons::mbOKNo);
      EXPECT_EQ(env.Types[0], platform::TMsgDlgType::mtInformation);
      EXPECT_TRUE(env.Reg().ReadBool(kMainKey, "Installed", false));
      // The program is usable after either answer.
      EXPECT_TRUE(w.sbRecord->isEnabled());
      w.close();
    }
    // A second start in the same environment. The box count stays at 1 because the first start
    // stored the installed flag.
    TFormAudioRecorderMainWindow again(env.Drivers());
    again.show();
    again.FormCreate();
    EXPECT_EQ(env.Boxes.size(), 1u);
    again.close();
  }
}

// The Qt message box of the prompt has the buttons OK and No.
TEST(FormAudioRecorderMainWindow, FirstRunPromptShowsOkAndNo) {
  RecorderWindowEnv env;
  // Without the hook the request reaches the real Qt message box, whose buttons are to be
  // examined.
  platform::SetMessageHook(nullptr);
  dialogs::InstallQtPlatform();
  QStringList buttons;
  // FormCreate does not return while the box is open. The timer is queued beforehand and fires
  // inside the box's own event loop, where it can read the buttons and click No.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons()) {
      const auto which = box->standardButton(b);
      buttons << (which == QMessageBox::Ok ? "OK" : which == QMessageBox::No ? "No" : b->text());
    }
    box->button(QMessageBox::No)->click();
  });
  TFormAudioRecorderMainWindow w(env.Drivers());
  w.show();
  w.FormCreate();
  // The order of the buttons depends on the platform's style, so they are sorted before the
  // comparison.
  buttons.sort();
  EXPECT_EQ(buttons, QStringList({"No", "OK"}));
  EXPECT_TRUE(env.Reg().ReadBool(kMainKey, "Installed", false));
  w.close();
}

TEST(FormAudioRecorderMainWindow, MissingInputDeviceLeavesTheProgramUsable) {
  RecorderWindowEnv env;
  env.Installed();
  // Each attempt to open the input now fails, both for the live meters at start and for the
  // recording below.
  env.Input.FailCall("Open", platform::MMSYSERR_BADDEVICEID);
  TFormAudioRecorderMainWindow w(env.Drivers());
  w.show();
  w.FormCreate();
  EXPECT_FALSE(w.levelLeft->Message().isEmpty());
  EXPECT_TRUE(w.levelLeft->Message().startsWith("No input"));
  EXPECT_TRUE(w.sbRecord->isEnabled());
  EXPECT_TRUE(w.miGeneralOptions->isEnabled());
  // A recording that cannot open the device says why and leaves the window idle.
  w.sbRecord->click();
  // The reason may arrive through the event loop, so it gets up to two seconds before the idle
  // state is checked.
  RunEventsUntil([&] { return !env.Boxes.empty(); }, 2000);
  EXPECT_FALSE(w.Recorder().FRecording);
  EXPECT_FALSE(w.ledRecordOn->isVisibleTo(&w));
  EXPECT_TRUE(w.Grid->isEnabled());
  w.close();
}

// Wrapped over the lines there are, each line within the width; only the
// last line is cut, and only when the text needs more lines than there are.
TEST(FormAudioRecorderMainWindow, FitLinesWrapsAndCutsOnlyTheLastLine) {
  QFont font;
  font.setPixelSize(12);
  const QFontMetrics metrics(font);
  const QString text = "No input: the capture device could not be opened (Device or resource busy)";
  const int full = metrics.horizontalAdvance(text);
  struct Case {
    int Width;
    int MaxLines;
    bool Whole;
  };
  const Case cases[] = {
      {full + 10, 1, true}, {full / 2 + 40, 2, true}, {full / 3 + 40, 4, true},
      {full / 3, 2, false}, {full / 2, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + " px, " + std::to_string(c.MaxLines) + " lines");
    const QStringList lines = FitLines(text, font, c.Width, c.MaxLines);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_LE(lines.size(), c.MaxLines);
    for (const QString& l : lines) {
      EXPECT_LE(metrics.horizontalAdvance(l), c.Width) << l.toStdString();
    }
    QString shown = lines.join(' ');
    if (c.Whole) {
      EXPECT_EQ(shown, text);
    } else {
      EXPECT_EQ(lines.size(), c.MaxLines);
      ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
      shown.chop(1);
      EXPECT_TRUE(text.startsWith(shown.trimmed())) << shown.toStdString();
    }
  }
  // A line break in the text starts a new line while there are lines to spare.
  const QString twoLines = "No input: WaveInOpen:\n\rThe actual device can't record this format";
  EXPECT_EQ(FitLines(twoLines, font, 10000, 2),
            QStringList({"No input: WaveInOpen:", "The actual device can't record this format"}));
  EXPECT_EQ(FitLines(twoLines, font, 10000, 1),
            QStringList({"No input: WaveInOpen: The actual device can't record this format"}));
}

// The counters drawn from their glyphs look as the general text draw makes
// them, pixel for pixel, in each alignment and with the font's decorations;
// text that is not a counter goes the general way.
TEST(FormAudioRecorderMainWindow, CounterTextDrawsWhatDrawTextDraws) {
  struct Case {
    const char* Text;
    int Flags;
    bool Underline;
  };
  const Case cases[] = {
      {"0:00:03:25", Qt::AlignRight | Qt::AlignVCenter, false},
      {"561", Qt::AlignLeft | Qt::AlignVCenter, false},
      {"12,345.6", Qt::AlignHCenter | Qt::AlignBottom, true},
      {"-1 2", Qt::AlignLeft | Qt::AlignTop, false},
      {"Track 7", Qt::AlignRight | Qt::AlignVCenter, false},
  };
  TCounterText counter;
  QImage blank(120, 24, QImage::Format_RGB32);
  blank.fill(Qt::black);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    QFont font;
    font.setPixelSize(13);
    font.setUnderline(c.Underline);
    QImage mine(120, 24, QImage::Format_RGB32), theirs(120, 24, QImage::Format_RGB32);
    for (QImage* image : {&mine, &theirs}) {
      image->fill(Qt::black);
      QPainter p(image);
      p.setFont(font);
      p.setPen(QColor(0, 255, 0));
      const QRect r(3, 2, 110, 19);
      if (image == &mine) {
        counter.Draw(p, r, c.Flags | Qt::TextSingleLine, c.Text);
      } else {
        p.drawText(r, c.Flags | Qt::TextSingleLine, c.Text);
      }
    }
    EXPECT_EQ(mine, theirs);
    EXPECT_NE(mine, blank); // something was drawn
  }
}

// Without an input the reason stands over both meters, readable whole at the
// window's design size, and goes when the meters have something to show.
TEST(FormAudioRecorderMainWindow, NoInputMessageIsReadableOverTheMeters) {
  RecorderWindowEnv env;
  env.Installed();
  env.Input.FailCall("Open", platform::MMSYSERR_BADDEVICEID);
  TFormAudioRecorderMainWindow w(env.Drivers());
  w.show();
  w.FormCreate();
  QApplication::processEvents();
  const QString message = QString::fromStdString(w.Recorder().InputMessage);
  ASSERT_TRUE(message.startsWith("No input"));
  ASSERT_TRUE(w.lblInputMessage->isVisible());
  // The tooltip carries the message unaltered, including its line breaks.
  EXPECT_EQ(w.lblInputMessage->toolTip(), message);
  // It covers both meters.
  const QRect cover = w.lblInputMessage->geometry();
  EXPECT_TRUE(cover.contains(w.levelLeft->geometry())) << cover.height();
  EXPECT_TRUE(cover.contains(w.levelRight->geometry()));
  const QStringList lines = w.lblInputMessage->Lines();
  // The lines are joined by single spaces, so the message's own breaks and runs of blanks are
  // reduced in the same way before comparing. Equality means that nothing was cut off.
  EXPECT_EQ(lines.join(' '), message.simplified());
  const QFontMetrics metrics(w.lblInputMessage->font());
  for (const QString& l : lines) {
    // Each line leaves 6 px of the label's width free.
    EXPECT_LE(metrics.horizontalAdvance(l), cover.width() - 6) << l.toStdString();
  }
  // A count of 0 lifts the failure, so StartLiveInput can open the device and the message has to
  // give way to the meters.
  env.Input.FailCall("Open", platform::MMSYSERR_BADDEVICEID, 0);
  ASSERT_TRUE(w.Recorder().StartLiveInput());
  EXPECT_FALSE(w.lblInputMessage->isVisible());
  w.close();
}

TEST(FormAudioRecorderMainWindow, MetersFollowTheLiveInputAtDisplayRate) {
  RecorderWindowEnv env;
  env.Installed();
  env.Input.SetTone(440, 0.5);
  env.Input.SetRealTime(true);
  TFormAudioRecorderMainWindow w(env.Drivers());
  w.show();
  w.FormCreate();
  ASSERT_TRUE(RunEventsUntil([&] { return w.levelLeft->Ballistics().Bar() > 0.8; }, 3000));
  // 0.5 of full scale is -6 dB: 54 of the meter's 60 dB.
  EXPECT_NEAR(w.levelLeft->Ballistics().Peak(), 54.0 / 60.0, 0.02);
  EXPECT_NEAR(w.levelRight->Ballistics().Peak(), 54.0 / 60.0, 0.02);
  EXPECT_FALSE(w.levelLeft->Ballistics().Clipped());
  // The Noise Gate's mark where a steady tone would just open it (132 over
  // 8 buffers: -38 dBFS), the gate sum's line where this tone stands.
  EXPECT_NEAR(w.levelLeft->GateMark(), std::pow(10.0, -37.94 / 20), 0.0002);
  // Once the time gate's eight buffers hold the tone.
  ASSERT_TRUE(RunEventsUntil([&] { return w.levelRight->GateSum() > 0.45; }, 3000));
  EXPECT_NEAR(w.levelLeft->GateSum(), 0.5, 0.01);
  EXPECT_NEAR(w.levelRight->GateSum(), 0.5, 0.01);
  env.Input.SetSilence();
  ASSERT_TRUE(RunEventsUntil([&] { return w.levelLeft->Ballistics().Bar() < 0.5; }, 5000));
  w.close();
}

// While recording, the display tick is the window's only clock: it moves
// the meters and the status bar too. Hidden, only the status goes on (the
// disk, the bus) and waits to be shown; shown again, the meters follow.
TEST(FormAudioRecorderMainWindowThreaded, TheDisplayTickMovesMetersAndStatusWhileRecording) {
  RecorderWindowEnv env;
  env.Installed();
  env.Input.SetTone(440, 0.5);
  env.Input.SetRealTime(true);
  TFormAudioRecorderMainWindow w(env.Drivers());
  int64_t free = 3 * 3600LL * 176400;
  w.Recorder().FreeSpace = [&](const std::string&) { return free; };
  w.show();
  w.FormCreate();
  w.sbRecord->click();
  ASSERT_TRUE(w.Recorder().FRecording);
  ASSERT_TRUE(RunEventsUntil([&] { return w.levelLeft->Ballistics().Bar() > 0.8; }, 3000))
      << "the meters stand still while recording";
  EXPECT_NEAR(w.levelRight->Ballistics().Peak(), 54.0 / 60.0, 0.02);
  free = 3600LL * 176400;
  EXPECT_TRUE(RunEventsUntil([&] { return w.lblDisk->text() == "Disk: 1:00:00 left"; }, 3000))
      << w.lblDisk->text().toStdString();

  w.hide();
  env.Input.SetSilence();
  free = 600LL * 176400;
  EXPECT_TRUE(RunEventsUntil([&] { return w.Recorder().DiskText() == "Disk: 0:10:00 left"; }, 3000))
      << "hidden, the status stops: " << w.Recorder().DiskText();
  EXPECT_GT(w.levelLeft->Ballistics().Bar(), 0.8) << "a hidden window's meters moved";
  w.show();
  EXPECT_TRUE(RunEventsUntil([&] { return w.lblDisk->text() == "Disk: 0:10:00 left"; }, 1000));
  EXPECT_TRUE(RunEventsUntil([&] { return w.levelLeft->Ballistics().Bar() < 0.5; }, 5000));
  w.sbStop->click();
  w.close();
}

TEST(FormAudioRecorderMainWindow, HelpOpensTheRecordersPages) {
  RecorderWindowEnv env;
  env.Installed();
  // The pages lie in the recorder's subfolder. A second welcome.htm one level up has the same
  // name, which is why the index check compares the whole path.
  fs::create_directories(env.Dir.File("help/recorder"));
  for (const char* page :
       {"welcome.htm", "sliders.htm", "tracklist.htm", "meters.htm", "menus.htm"}) {
    WriteFileBytes(env.Dir.File(std::string("help/recorder/") + page), "<html></html>");
  }
  WriteFileBytes(env.Dir.File("help/welcome.htm"), "<html>shell</html>");
  ScopedEnv helpDir("BRIMLA_HELP_DIR", env.Dir.File("help"));
  // Has to exist before the first help command, so that the page is noted here and no real browser
  // opens.
  BrowserStandIn browser;
  TFormAudioRecorderMainWindow w(env.Drivers());
  ShowActive(w);
  w.FormCreate();

  // The index entry leads to the welcome page regardless of focus, unlike F1 in the cases below.
  w.miIndex->trigger();
  EXPECT_EQ(browser.Opened().toLocalFile().toStdString(),
            env.Dir.File("help/recorder/welcome.htm"));
  struct Case {
    QWidget* Focus;
    const char* Page;
  };
  // F1 picks the page from the control that has the focus. The sliders and the Auto Track boxes
  // share a page, while the record button leads to the one for the menus.
  const Case cases[] = {{w.Volume, "sliders.htm"},
                        {w.cbAutoTrack, "sliders.htm"},
                        {w.Grid, "tracklist.htm"},
                        {w.sbRecord, "menus.htm"},
                        {w.cbAutoTrackName, "sliders.htm"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Page);
    c.Focus->setFocus();
    QApplication::processEvents();
    QTest::keyClick(&w, Qt::Key_F1);
    EXPECT_EQ(browser.Opened().fileName(), c.Page);
  }
  w.levelLeft->setFocusPolicy(Qt::ClickFocus);
  w.levelLeft->setFocus();
  QApplication::processEvents();
  // The meter's page is asked for directly rather than with F1, with the meter as the focused
  // widget.
  w.ContextHelp();
  EXPECT_EQ(browser.Opened().fileName(), "meters.htm");
  w.close();
}

// Remote commands on a bus of the test's own: from the command line and as
// raw D-Bus calls, a command records and stops; an unknown one does nothing.
TEST(FormAudioRecorderMainWindowThreaded, RemoteCommandsRecordAndStop) {
  PrivateBus bus;
  if (bus.Address().empty()) {
    GTEST_SKIP() << "dbus-daemon could not be started";
  }
  RecorderWindowEnv env;
  env.Installed();
  env.Input.SetRealTime(true);
  const QString address = QString::fromStdString(bus.Address());
  QDBusConnection recorderBus = QDBusConnection::connectToBus(address, "recorder");
  ASSERT_TRUE(recorderBus.isConnected());

  const QString program = QString(BRIMLA_BIN_DIR) + "/BrimlaAudioRecorder";
  ASSERT_TRUE(fs::exists(program.toStdString()));
  auto send = [&](const QString& Number, QString* Err = nullptr) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("DBUS_SESSION_BUS_ADDRESS", address);
    p.setProcessEnvironment(e);
    p.start(program, {"--command", Number});
    // The recorder lives in this process: keep its loop turning while the
    // sender waits for the answer.
    RunEventsUntil([&] { return p.state() == QProcess::NotRunning; }, 20000);
    if (Err) {
      *Err = QString::fromLocal8Bit(p.readAllStandardError());
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  };

  QString err;
  EXPECT_NE(send("3100", &err), 0);
  EXPECT_TRUE(err.contains("No Brimla Audio Recorder is running")) << err.toStdString();

  TFormAudioRecorderMainWindow w(env.Drivers());
  w.show();
  w.FormCreate();
  ASSERT_TRUE(w.StartRemoteCommands(recorderBus)) << w.RemoteError().toStdString();

  EXPECT_NE(send("4000", &err), 0);
  EXPECT_TRUE(err.contains("Unknown command 4000")) << err.toStdString();
  EXPECT_NE(send("record", &err), 0);

  // While a dialog waits for the user (the first-run prompt, say), a command
  // is refused at once with the reason, and nothing happens.
  {
    QDialog modal(&w);
    modal.setModal(true);
    modal.show();
    ASSERT_TRUE(RunEventsUntil([] { return QApplication::activeModalWidget() != nullptr; }, 2000));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_NE(send("3100", &err), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_TRUE(err.contains("A dialog of the recorder is open")) << err.toStdString();
    EXPECT_FALSE(w.Recorder().FRecording);
    modal.close();
  }

  EXPECT_EQ(send("3800"), 0);
  EXPECT_TRUE(w.cbAutoTrack->isChecked());
  EXPECT_EQ(send("3900"), 0);
  EXPECT_FALSE(w.cbAutoTrack->isChecked());

  EXPECT_EQ(send("3100"), 0);
  EXPECT_TRUE(w.Recorder().FRecording);
  EXPECT_TRUE(w.ledRecordOn->isVisibleTo(&w));
  ASSERT_TRUE(RunEventsUntil(
      [&] { return w.Recorder().Overruns() == 0 && !w.Recorder().lblSize.empty(); }, 5000));

  // A number the recorder does not know, sent past the command line's check,
  // reaches the window and changes nothing.
  QDBusConnection sender = QDBusConnection::connectToBus(address, "sender");
  QDBusMessage call = QDBusMessage::createMethodCall(
      dialogs::kRemoteService, dialogs::kRemoteObject, dialogs::kRemoteInterface, "Command");
  call << 4242u;
  QDBusMessage reply = sender.call(call, QDBus::BlockWithGui, 5000);
  EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
  EXPECT_TRUE(w.Recorder().FRecording);
  EXPECT_EQ(w.Grid->rowCount(), 1);

  EXPECT_EQ(send("3200"), 0);
  EXPECT_FALSE(w.Recorder().FRecording);
  EXPECT_FALSE(w.ledRecordOn->isVisibleTo(&w));
  EXPECT_GT(fs::file_size(env.Dir.File("Track001.wav")), 44u);
  w.close();
  QDBusConnection::disconnectFromBus("sender");
  QDBusConnection::disconnectFromBus("recorder");
}

} // namespace
