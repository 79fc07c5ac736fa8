// The recorder's dialogs and list commands under the offscreen platform: the
// edit dialog's keys, General Options' first values and named sets, the
// device lists, the schedule armed again at start without its window, the
// help pages every window asks for, and the hand-off's wait that keeps the
// window painting but takes no input.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <optional>

#include "../dialogs/DialogTestSupport.h"
#include "RecorderWindowEnv.h"
#include "dialogs/QtPlatform.h"
#include "dialogs/RemoteCommands.h"
#include "platform/HelpFiles.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "recorder/FormAudioRecorderMain.h"
#include "recorder/FormRecorderCommands.h"
#include "recorder/FormRecorderDialogs.h"
#include "recorder/TrackCommands.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"
#include "testdrivers/TestWaveIn.h"
#include "testdrivers/TestWaveOut.h"

using namespace brimla;
using namespace brimla::recorder;
using namespace brimla::test;
namespace fs = std::filesystem;

namespace {

// The main window's surroundings, with OK for every message box, two input
// devices and an output device of the test's own.
class DialogsEnv : public ::testing::Test, public RecorderWindowEnv {
protected:
  // The tests count entries in Boxes, so Installed() has to come before a window's FormCreate():
  // it keeps the first-run prompt from adding one. The second device name carries quotes, a
  // semicolon and letters beyond ASCII to show that the device list passes such names on
  // unchanged.
  DialogsEnv() {
    Answer = platform::TModalResult::mrOk;
    Installed();
    Input.SetDevices({"Test capture", "USB \"mic\"; Ünï"});
    Output.SetDevices({"Test playback"});
  }
  // Takes the base environment's drivers and replaces the output table alone, so recording still
  // goes through Input while playback devices come from Output.
  TRecorderDrivers Drivers() {
    TRecorderDrivers d = RecorderWindowEnv::Drivers();
    d.WaveOut = Output.Table();
    return d;
  }

  // A member of the fixture, so it outlives the windows, which are locals of the test bodies and
  // hold its table.
  platform::TTestWaveOut Output;
};

// Runs Script once the next modal dialog is up.
void WhenShown(std::function<void()> Script) {
  // A zero timer fires on the next turn of an event loop, which is the one the dialog's exec()
  // starts. So call this before opening the dialog; called afterwards, it would run only once the
  // dialog had closed. Script is copied, but what it captures by reference must live until then.
  QTimer::singleShot(0, [Script] { Script(); });
}

TEST_F(DialogsEnv, EditDialogEnterKeepsEscapeRestores) {
  TFormEdit edit;
  edit.SetText("Track001.wav");
  WhenShown([&] {
    edit.dfsEdit->setText("My Song");
    QTest::keyClick(edit.dfsEdit, Qt::Key_Return);
  });
  // Has to stand before exec(), which returns only when the dialog has closed.
  CloseIfStillOpen(edit);
  EXPECT_EQ(edit.exec(), QDialog::Accepted);
  // The extension is asked for in capitals and added in small letters to a name typed without one.
  EXPECT_EQ(edit.GetTextWithExt("WAV"), "My Song.wav");

  edit.SetText("Track001.wav");
  WhenShown([&] {
    edit.dfsEdit->setText("Other");
    QTest::keyClick(edit.dfsEdit, Qt::Key_Escape);
  });
  CloseIfStillOpen(edit);
  EXPECT_EQ(edit.exec(), QDialog::Rejected);
  // Escape does more than reject: the field is back at the text given to SetText, and "Other" is
  // gone.
  EXPECT_EQ(edit.dfsEdit->text(), "Track001.wav");
}

TEST_F(DialogsEnv, GeneralOptionsFirstValuesNamedSetsAndWarnings) {
  TFormAudioRecorderMainWindow w(Drivers());
  w.FormCreate();
  // The options dialog exists before it is opened, so the script can hold a reference to the same
  // object that miGeneralOptionsClick() shows further down.
  TFormRecorderOptions& o = *w.Commands().FormOptions;
  WhenShown([&] {
    EXPECT_EQ(o.dfnMinNoiseGate->value(), 20);
    EXPECT_EQ(o.dfnMaxNoiseGate->value(), 200);
    EXPECT_EQ(o.dfnMinTimeGate->value(), 67);
    EXPECT_EQ(o.dfnMaxTimeGate->value(), 672);
    EXPECT_EQ(o.dfnMinSec->value(), 1);
    EXPECT_EQ(o.dfnMaxSec->value(), 180);
    EXPECT_EQ(o.dfnMinMin->value(), 5);
    EXPECT_EQ(o.dfnMaxMin->value(), 74);
    EXPECT_EQ(o.cbMode->currentText(), "Stereo");
    EXPECT_EQ(o.cbBits->currentText(), "16");
    EXPECT_EQ(o.cbSampleRate->currentText(), "44,100");
    QStringList rates;
    for (int i = 0; i < o.cbSampleRate->count(); ++i) {
      rates << o.cbSampleRate->itemText(i);
    }
    EXPECT_EQ(rates.join(' '), "11,025 16,000 22,050 36,000 44,100 48,000");
    // Save As without a name.
    o.cbMaxMinNames->setEditText("");
    o.pbSaveAsClick();
    // The message box is answered at once from Answer and its text kept in Boxes, so nothing waits
    // here. A failed ASSERT leaves only this lambda, not the test, and so skips the reject() at
    // its end.
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes.back(), "Please enter Name!");
    // A name with quotes, blanks and ";" twice: one item, the second values win.
    o.cbMaxMinNames->setEditText("-live \"x\"; Ü");
    o.dfnMaxSec->setValue(120);
    o.pbSaveAsClick();
    o.dfnMaxSec->setValue(150);
    o.pbSaveAsClick();
    EXPECT_EQ(o.cbMaxMinNames->count(), 1);
    // The warning once the field is left.
    o.dfnMinMin->setValue(1);
    // Called directly because setValue() does not move the focus out of the field. The two limits
    // are in different units: at first 5 min (300 s) lies above 180 s, but now 1 min (60 s) lies
    // below the 150 s set above, hence the warning.
    o.CheckMinMin();
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_EQ(Boxes.back(), "Minimal value of \"Maxiaml Track Length\" should be greater "
                            "that\n\rthe maximal value of \"Minimum Track Length\"!");
    o.reject();
  });
  CloseIfStillOpen(o);
  w.Recorder().miGeneralOptionsClick();
  // Save As writes at once, so the set outlives the Cancel that follows. Its name becomes the
  // registry key unchanged, and 150 is the value of the second save, not the 120 of the first.
  EXPECT_EQ(platform::Registry::CurrentUser().ReadInteger(
                std::string(kOptionsKey) + "\\-live \"x\"; Ü", "MaxSec", 0),
            150);
  EXPECT_EQ(w.Recorder().MinSec.Max, 180); // Cancel applied nothing
}

TEST_F(DialogsEnv, GeneralOptionsKeepTheLeadInAndWhereAPauseIsCut) {
  TFormAudioRecorderMainWindow w(Drivers());
  w.FormCreate();
  TFormRecorderOptions& o = *w.Commands().FormOptions;
  WhenShown([&] {
    // The defaults leave the splits as they always were.
    EXPECT_EQ(o.dfnLeadIn->value(), 0);
    EXPECT_EQ(o.dfnLeadIn->maximum(), 30);
    EXPECT_EQ(o.cbSplitPauses->currentText(), "when the pause is found");
    EXPECT_FALSE(o.dfnPauseLeadIn->isEnabled());
    o.dfnLeadIn->setValue(5);
    o.cbSplitPauses->setCurrentIndex(2);
    EXPECT_EQ(o.cbSplitPauses->currentText(), "just before the next sound");
    // The pause lead-in can be edited only after the choice above has changed; with the first
    // value it was disabled.
    EXPECT_TRUE(o.dfnPauseLeadIn->isEnabled());
    o.dfnPauseLeadIn->setValue(800);
    // OK, unlike the reject() of the test before, carries the values into both the recorder's
    // options and the registry; both are checked once the click below has returned.
    o.pbOKClick();
  });
  CloseIfStillOpen(o);
  w.Recorder().miGeneralOptionsClick();
  const TRecorderOptionsModel& m = w.Recorder().Options;
  EXPECT_EQ(m.LeadInSec, 5);
  EXPECT_EQ(m.SplitPauses, 2);
  EXPECT_EQ(m.PauseLeadInMs, 800);
  auto& r = platform::Registry::CurrentUser();
  // The fallback of -1 differs from each value expected here, so a value that was not written
  // cannot pass for one that was.
  EXPECT_EQ(r.ReadInteger(kOptionsKey, "LeadIn", -1), 5);
  EXPECT_EQ(r.ReadInteger(kOptionsKey, "SplitPauses", -1), 2);
  EXPECT_EQ(r.ReadInteger(kOptionsKey, "PauseLeadIn", -1), 800);
}

TEST_F(DialogsEnv, DevicesListTheDefaultThenTheDriversDevices) {
  TFormAudioRecorderMainWindow w(Drivers());
  w.FormCreate();
  TFormAudioRecorderMain& rec = w.Recorder();
  QPointer<TFormDevices> shown;
  // The devices dialog is not at hand before the click, unlike the options dialog, so the script
  // looks it up as the active modal widget.
  WhenShown([&] {
    auto* d = qobject_cast<TFormDevices*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    shown = d;
    // This rec is the list of names and hides the recorder of the same name outside the lambda.
    QStringList rec, out;
    for (int i = 0; i < d->cbRecDevices->count(); ++i) {
      rec << d->cbRecDevices->itemText(i);
    }
    for (int i = 0; i < d->cbOutDevices->count(); ++i) {
      out << d->cbOutDevices->itemText(i);
    }
    EXPECT_EQ(rec.size(), 3);
    // Entry 0 stands for the default device. Its text is not compared, only the driver's names
    // after it.
    EXPECT_EQ(rec.mid(1), QStringList({"Test capture", "USB \"mic\"; Ünï"}));
    EXPECT_EQ(out.mid(1), QStringList({"Test playback"}));
    d->cbRecDevices->setCurrentIndex(2);
    d->accept();
  });
  rec.miInputDeviceClick();
  // The default takes entry 0, so the driver's numbers lag the list by one: entry 2 is device 1,
  // the USB microphone. The meters' input and the recorder's must both move to it.
  EXPECT_EQ(rec.WaveIn.GetDeviceID(), 1);
  EXPECT_EQ(rec.WaveRecorder.GetDeviceID(), 1);
  EXPECT_TRUE(rec.InputMessage.empty()) << rec.InputMessage; // the meters run again
}

TEST_F(DialogsEnv, ScheduleOnAtCloseIsArmedAtStartWithoutItsWindow) {
  {
    // The inner block destroys the first window, so the second can know the schedule only from
    // what was stored.
    TFormAudioRecorderMainWindow w(Drivers());
    w.FormCreate();
    TRecorderTimer& t = w.Commands().FormTimer->Model();
    // Times are fractions of a day: 0.5 is noon and 0.75 is 0.75 * 24 = 18:00, which the stop
    // field shows below. The date lies far ahead so that the start cannot fall due during the
    // test.
    t.SetStart(EncodeDate(2070, 1, 1), 0.5);
    t.SetStop(EncodeDate(2070, 1, 1), 0.75);
    t.SetTimerOn(true);
    w.close();
  }
  TFormAudioRecorderMainWindow w(Drivers());
  w.FormCreate();
  TFormAudioTimer& form = *w.Commands().FormTimer;
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.Model().TimerOn);
  // Timer has to run although the form is hidden, while CurrentTime stays idle.
  EXPECT_TRUE(form.Timer.isActive());
  EXPECT_FALSE(form.CurrentTime.isActive());
  EXPECT_EQ(form.cbTimerOn->text(), "The timer is on");
  EXPECT_EQ(form.dtpStartDate->date(), QDate(2070, 1, 1));
  EXPECT_EQ(form.dtpStopTime->time(), QTime(18, 0, 0));
  EXPECT_EQ(form.dtpStartDate->maximumDate(), QDate(2079, 6, 4));
  w.miTimer->trigger();
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.isModal());
}

// Relative sub-pages are found in the program's folder; nothing outside it.
TEST_F(DialogsEnv, HelpSubPagesStayInsideTheProgramsFolder) {
  ScopedEnv help("BRIMLA_HELP_DIR", Dir.File("help"));
  fs::create_directories(Dir.File("help/recorder/Menus"));
  WriteFileBytes(Dir.File("help/recorder/Menus/Timer.htm"), "t");
  WriteFileBytes(Dir.File("help/recorder/welcome.htm"), "w");
  // This page exists one level above the recorder's folder, so an empty answer for it means it was
  // refused, not that it was missing.
  WriteFileBytes(Dir.File("help/secret.htm"), "s");
  // An empty File means that the topic must be refused. Letter case is ignored, and the answer has
  // the spelling found on disk. Dot segments are refused even where the path would stay inside the
  // folder, as in Menus/../welcome.htm, and so are empty segments, backslashes, a trailing slash
  // and a bare folder.
  const struct {
    const char* Topic;
    const char* File;
  } cases[] = {
      {"::/Menus/timer.htm", "help/recorder/Menus/Timer.htm"},
      {"::/menus/TIMER.htm", "help/recorder/Menus/Timer.htm"},
      {"::/Menus/../welcome.htm", ""},
      {"::/../secret.htm", ""},
      {"::/Menus//timer.htm", ""},
      {"::/./welcome.htm", ""},
      {"::/Menus", ""},
      {"::/Menus\\timer.htm", ""},
      {"::/Menus/timer.htm/", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::HelpTopicPath(c.Topic, "recorder"), *c.File ? Dir.File(c.File) : "")
        << c.Topic;
  }
}

// Every help topic of the recorder's windows has a page in the source tree,
// and the pages' links resolve.
TEST_F(DialogsEnv, EveryRecorderTopicHasAPage) {
  const fs::path folder = fs::path(BRIMLA_SOURCE_HELPDIR) / "recorder";
  ScopedEnv help("BRIMLA_HELP_DIR", BRIMLA_SOURCE_HELPDIR);
  TFormAudioRecorderMainWindow w(Drivers());
  TRecorderCommands& c = w.Commands();
  TFormDevices devices;
  TFormRecorderOptions options(w.Recorder().Options);
  std::vector<QWidget*> dialogsWithHelp = {c.FormTimer,         c.FormTrackNames, c.FormOptions,
                                           c.FormAudioFileInfo, &devices,         &options};
  for (QWidget* d : dialogsWithHelp) {
    BrowserStandIn browser;
    QPushButton* help = nullptr;
    for (QPushButton* b : d->findChildren<QPushButton*>()) {
      if (b->text().contains("Help")) {
        help = b;
      }
    }
    ASSERT_NE(help, nullptr) << d->objectName().toStdString();
    help->click();
    const QString page = browser.Opened().toLocalFile();
    EXPECT_TRUE(fs::is_regular_file(page.toStdString())) << d->objectName().toStdString();
    // Being a file is not enough: the page must come from the recorder's own folder, not from
    // elsewhere in the help tree.
    EXPECT_TRUE(page.startsWith(QString::fromStdString(folder.string())));
  }
  {
    BrowserStandIn browser;
    w.miFAQ->trigger();
    EXPECT_EQ(browser.Opened().toLocalFile().toStdString(), (folder / "FAQ/faq.htm").string());
  }
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() != ".htm") {
      continue;
    }
    // Links are resolved against the folder of the page that holds them, as a browser does.
    for (const std::string& link : LocalLinks(ReadFileBytes(entry.path().string()))) {
      EXPECT_TRUE(fs::is_regular_file(entry.path().parent_path() / link))
          << entry.path() << " links to " << link;
    }
  }
}

// The hand-off waits for the shell: the window keeps running its timers (and
// so painting) but the user's keys do nothing until the shell has ended.
TEST_F(DialogsEnv, HandOffWaitsPaintingButTakingNoInput) {
  TFormAudioRecorderMainWindow w(Drivers());
  w.FormCreate();
  w.show();
  QApplication::processEvents();
  const std::string standIn = Dir.File("standin");
  // The file is written after the sleep, so finding it later proves that HandOff() waited for the
  // script to end, not just to start.
  WriteFileBytes(standIn, "#!/bin/sh\nsleep 1\necho done > \"" + Dir.File("ran") + "\"\n");
  ::chmod(standIn.c_str(), 0755);
  platform::Registry::CurrentUser().WriteString(kEncoderShellKey, "Path", Dir.Path());
  // The file on disk is called "standin", so this also checks that a stored name ending in .exe
  // still finds the program.
  platform::Registry::CurrentUser().WriteString(kEncoderShellKey, "Filename", "standin.exe");
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(50);
  bool keyArrived = false;
  // 200 ms falls well inside the script's one second, so the key is sent while the hand-off is
  // waiting.
  QTimer::singleShot(200, [&] {
    // Ctrl+W would ask to clear the list.
    QTest::keyClick(&w, Qt::Key_W, Qt::ControlModifier);
    // Shows that the key really was sent; without it, the empty Boxes below would prove nothing.
    keyArrived = true;
  });
  QElapsedTimer took;
  took.start();
  EXPECT_TRUE(w.Commands().HandOff());
  EXPECT_GE(took.elapsed(), 900);
  EXPECT_TRUE(fs::exists(Dir.File("ran")));
  EXPECT_TRUE(keyArrived);
  // One second holds about 20 ticks of 50 ms; asking for half of them leaves room for a slow
  // machine.
  EXPECT_GE(ticks, 10);
  // Gives a key that had only been queued the chance to act before Boxes is checked.
  QApplication::processEvents();
  EXPECT_TRUE(Boxes.empty()); // the key was eaten, not queued
  // The same key once the shell has ended asks to clear the list.
  QTest::keyClick(&w, Qt::Key_W, Qt::ControlModifier);
  QApplication::processEvents();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0], "Do you wan't to delete all the files in the Track List?");
  // The hand-off also leaves the path of the session's playlist in the registry under the shell's
  // key.
  EXPECT_EQ(platform::Registry::CurrentUser().ReadString(kEncoderShellKey, "SessionFile", ""),
            w.Recorder().FSessionPlaylist);
}

// A remote command that arrives while the shell runs is input too: it does
// nothing, and its sender hears at once why.
TEST_F(DialogsEnv, HandOffTakesNoRemoteCommands) {
  PrivateBus bus;
  if (bus.Address().empty()) {
    GTEST_SKIP() << "dbus-daemon could not be started";
  }
  const QString address = QString::fromStdString(bus.Address());
  // Two connections with names of their own, so the command travels over the bus as if it came
  // from another process.
  QDBusConnection recorderBus = QDBusConnection::connectToBus(address, "handoff-recorder");
  QDBusConnection sender = QDBusConnection::connectToBus(address, "handoff-sender");
  ASSERT_TRUE(recorderBus.isConnected());
  TFormAudioRecorderMainWindow w(Drivers());
  w.FormCreate();
  w.show();
  ASSERT_TRUE(w.StartRemoteCommands(recorderBus)) << w.RemoteError().toStdString();
  // The stand-in shell runs until the test has heard the answer (20 s at most).
  const std::string standIn = Dir.File("standin");
  const std::string answered = Dir.File("answered");
  WriteFileBytes(standIn, "#!/bin/sh\ni=0\nwhile [ ! -e \"" + answered +
                              "\" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n");
  ::chmod(standIn.c_str(), 0755);
  platform::Registry::CurrentUser().WriteString(kEncoderShellKey, "Path", Dir.Path());
  platform::Registry::CurrentUser().WriteString(kEncoderShellKey, "Filename", "standin");
  auto record = [&] {
    QDBusMessage call = QDBusMessage::createMethodCall(
        dialogs::kRemoteService, dialogs::kRemoteObject, dialogs::kRemoteInterface, "Command");
    call << 3100u;
    // Must not block: the recorder that answers runs in this same thread, and its event loop has
    // to keep turning.
    return sender.asyncCall(call);
  };
  auto waitFor = [](const QDBusPendingCall& Call) {
    // processEvents() returns early when nothing is pending, so the 500 rounds are an upper bound,
    // about 5 s, and not a fixed wait.
    for (int i = 0; i < 500 && !Call.isFinished(); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return Call.isFinished();
  };
  // Empty until the command has been sent, which is how the timer below tells its first tick from
  // the later ones.
  std::optional<QDBusPendingCall> during;
  bool answeredDuringWait = false;
  QTimer look; // runs inside the hand-off's wait: sends, then waits for the answer
  QObject::connect(&look, &QTimer::timeout, [&] {
    // The first tick sends, later ones poll. The script ends early only through the file written
    // here, so a refusal held back until after the hand-off would leave answeredDuringWait false.
    if (!during) {
      during = record();
    } else if (!answeredDuringWait && during->isFinished()) {
      answeredDuringWait = true;
      WriteFileBytes(answered, ""); // the shell may end now
    }
  });
  look.start(10);
  EXPECT_TRUE(w.Commands().HandOff());
  look.stop();
  ASSERT_TRUE(during.has_value());
  EXPECT_TRUE(answeredDuringWait); // it reached the window while the shell ran
  ASSERT_TRUE(waitFor(*during));
  EXPECT_TRUE(during->isError());
  EXPECT_TRUE(during->error().message().contains("Brimla Lame Encoder is open"))
      << during->error().message().toStdString();
  // Lets a command that was merely put off run now, so that the checks below would catch it.
  QApplication::processEvents();
  EXPECT_FALSE(w.Recorder().FRecording);
  EXPECT_EQ(w.Grid->rowCount(), 0);

  w.Recorder().sbStopClick();
}

TEST_F(DialogsEnv, HandOffToAMissingShellSaysSo) {
  TFormAudioRecorderMainWindow w(Drivers());
  w.FormCreate();
  // Only the folder is set. The program name in the expected message, BrimlaLameEncoder, is the
  // one used when no Filename is stored.
  platform::Registry::CurrentUser().WriteString(kEncoderShellKey, "Path", Dir.File("nowhere"));
  EXPECT_FALSE(w.Commands().HandOff());
  ASSERT_EQ(Boxes.size(), 1u);
  // Looks for the full path that was tried, not the whole wording of the message.
  EXPECT_NE(Boxes[0].find(Dir.File("nowhere/BrimlaLameEncoder")), std::string::npos) << Boxes[0];
}

} // namespace
