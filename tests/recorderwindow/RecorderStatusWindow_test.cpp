// What the recorder window shows and publishes about a recording: the
// Timer as a user meets it (a proposal for today, typed digits taken at
// once, the armed schedule in the status bar), the disk's time left, and the
// status on a private session bus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QTimeEdit>
#include <filesystem>

#include "RecorderWindowEnv.h"
#include "audio/RecorderWav.h"
#include "dialogs/PictureButton.h"
#include "dialogs/RemoteCommands.h"
#include "recorder/FormRecorderBus.h"
#include "recorder/FormRecorderCommands.h"
#include "recorder/FormRecorderDialogs.h"
#include "support/PrivateBus.h"

using namespace brimla;
using namespace brimla::recorder;
using namespace brimla::test;
namespace fs = std::filesystem;

namespace {

class StatusWindow : public ::testing::Test, public RecorderWindowEnv {
protected:
  StatusWindow() { Installed(); }
};

// No schedule stored: the Timer window shows today and the next whole
// minutes. Digits typed into a picker reach the schedule at once, before
// the field is left, and the next digit lands in the same field.
TEST_F(StatusWindow, TimerProposesTodayAndTakesTypedDigitsAtOnce) {
  TFormAudioRecorderMainWindow w(Drivers());
  w.show();
  w.FormCreate();
  TFormAudioTimer& form = *w.Commands().FormTimer;
  TRecorderTimer& t = form.Model();
  const QDateTime now = QDateTime::currentDateTime();
  const QDateTime start = form.dtpStartDate->date().startOfDay().addMSecs(
      form.dtpStartTime->time().msecsSinceStartOfDay());
  // The next whole minute (the clock may have passed one since).
  EXPECT_GT(start, now.addSecs(-60));
  EXPECT_LE(start, now.addSecs(61));
  EXPECT_EQ(form.dtpStartTime->time().second(), 0);
  EXPECT_EQ(form.dtpStopTime->time(), form.dtpStartTime->time().addSecs(60));

  // Opened later, the window proposes the minutes after that moment.
  t.Now = [] { return EncodeDate(2026, 12, 18) + EncodeTime(15, 14, 53); };
  w.miTimer->trigger();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.dtpStartDate->date(), QDate(2026, 12, 18));
  EXPECT_EQ(form.dtpStartTime->time(), QTime(15, 15, 0));
  EXPECT_EQ(form.dtpStopTime->time(), QTime(15, 16, 0));
  form.dtpStartTime->setFocus();
  form.dtpStartTime->setCurrentSection(QDateTimeEdit::HourSection);
  QTest::keyClicks(form.dtpStartTime, "21");
  EXPECT_EQ(DecodeDateTime(t.StartTime).Hour, 21);
  EXPECT_EQ(form.dtpStartTime->time().hour(), 21);
  form.dtpStopTime->setFocus();
  form.dtpStopTime->setCurrentSection(QDateTimeEdit::HourSection);
  QTest::keyClicks(form.dtpStopTime, "2300"); // a full field moves on to the next
  EXPECT_EQ(form.dtpStopTime->currentSection(), QDateTimeEdit::SecondSection);
  EXPECT_EQ(DecodeDateTime(t.StopTime).Hour, 23);
  EXPECT_EQ(DecodeDateTime(t.StopTime).Minute, 0);
  form.dtpStartTime->setFocus();
  form.dtpStartTime->setCurrentSection(QDateTimeEdit::MinuteSection);
  QTest::keyClicks(form.dtpStartTime, "00");
  EXPECT_EQ(DecodeDateTime(t.StartTime).Minute, 0);

  // Armed: the main window's status bar says when, until it is switched off.
  form.cbTimerOn->click();
  ASSERT_TRUE(t.TimerOn);
  EXPECT_TRUE(w.lblSchedule->isVisibleTo(&w));
  EXPECT_EQ(w.lblSchedule->text(), "Timer: 21:00 to 23:00");
  form.cbTimerOn->click();
  EXPECT_FALSE(t.TimerOn);
  EXPECT_FALSE(w.lblSchedule->isVisibleTo(&w));
  form.close();
  w.close();
}

// The disk's time left at the current format in the status bar, red under
// ten minutes; the figure comes from one query a second.
TEST_F(StatusWindow, DiskTimeLeftTurnsRedAtTenMinutes) {
  TFormAudioRecorderMainWindow w(Drivers());
  int64_t free = 3 * 3600LL * 176400;
  w.Recorder().FreeSpace = [&](const std::string&) { return free; };
  w.show();
  w.FormCreate();
  EXPECT_EQ(w.lblDisk->text(), "Disk: 3:00:00 left");
  EXPECT_TRUE(w.lblDisk->isVisibleTo(&w));
  EXPECT_FALSE(w.lblDisk->styleSheet().contains("color"));
  free = 600LL * 176400;
  ASSERT_TRUE(RunEventsUntil([&] { return w.lblDisk->text() == "Disk: 0:10:00 left"; }, 3000));
  EXPECT_FALSE(w.lblDisk->styleSheet().contains("color"));
  free = 599LL * 176400;
  ASSERT_TRUE(RunEventsUntil([&] { return w.lblDisk->text() == "Disk: 0:09:59 left"; }, 3000));
  EXPECT_TRUE(w.lblDisk->styleSheet().contains("color: #d00000"));
  w.close();
}

// On a private bus while a recording runs: the properties as a client reads
// them, TrackStarted and TrackFinished as a monitor sees them; a second
// window finds the name taken, says so, and works all the same.
TEST_F(StatusWindow, StatusOnTheBusAndTheNameTaken) {
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  const QString address = QString::fromStdString(bus.Address());
  QDBusConnection recorderBus = QDBusConnection::connectToBus(address, "status-recorder");
  QDBusConnection client = QDBusConnection::connectToBus(address, "status-client");
  ASSERT_TRUE(recorderBus.isConnected() && client.isConnected());
  Input.SetRealTime(true);

  QProcess monitor;
  monitor.start("dbus-monitor", {"--address", address, "type='signal',path='/Recorder'"});
  ASSERT_TRUE(monitor.waitForStarted(5000));
  ASSERT_TRUE(RunEventsUntil(
      [&] {
        monitor.waitForReadyRead(10);
        return monitor.peek(1 << 20).contains("NameAcquired");
      },
      5000));

  TFormAudioRecorderMainWindow w(Drivers());
  w.show();
  w.FormCreate();
  ASSERT_TRUE(w.StartRemoteCommands(recorderBus)) << w.RemoteError().toStdString();
  EXPECT_FALSE(w.lblRemoteOff->isVisibleTo(&w));

  auto get = [&](const char* Name) {
    // A plain call: a QDBusInterface would introspect the recorder first,
    // blocking, and the recorder lives in this thread.
    QDBusMessage m0 = QDBusMessage::createMethodCall(
        dialogs::kRemoteService, dialogs::kRemoteObject, "org.freedesktop.DBus.Properties", "Get");
    m0 << QString(dialogs::kRemoteInterface) << QString(Name);
    QDBusPendingCall call = client.asyncCall(m0);
    // The recorder answers from this very process: keep its loop turning.
    RunEventsUntil([&] { return call.isFinished(); }, 5000);
    QDBusMessage m = call.reply();
    if (m.type() == QDBusMessage::ErrorMessage) {
      ADD_FAILURE() << Name << ": " << m.errorMessage().toStdString();
    }
    return m.arguments().isEmpty() ? QVariant()
                                   : qvariant_cast<QDBusVariant>(m.arguments().at(0)).variant();
  };
  // The introspection data, what busctl introspect lists: the whole interface.
  QDBusMessage introspect =
      QDBusMessage::createMethodCall(dialogs::kRemoteService, dialogs::kRemoteObject,
                                     "org.freedesktop.DBus.Introspectable", "Introspect");
  QDBusPendingCall introCall = client.asyncCall(introspect);
  RunEventsUntil([&] { return introCall.isFinished(); }, 5000);
  const QString xml = introCall.reply().arguments().value(0).toString();
  for (const char* m :
       {"<method name=\"Command\">", "<property name=\"State\" type=\"s\" access=\"read\"/>",
        "<property name=\"Position\" type=\"x\" access=\"read\"/>",
        "<property name=\"Track\" type=\"s\" access=\"read\"/>",
        "<property name=\"TrackCount\" type=\"u\" access=\"read\"/>",
        "<property name=\"LevelLeft\" type=\"d\" access=\"read\"/>",
        "<property name=\"LevelRight\" type=\"d\" access=\"read\"/>",
        "<property name=\"Overruns\" type=\"t\" access=\"read\"/>",
        "<property name=\"DiskSecondsLeft\" type=\"x\" access=\"read\"/>",
        "<property name=\"OutputFolder\" type=\"s\" access=\"read\"/>",
        "<signal name=\"TrackStarted\">", "<signal name=\"TrackFinished\">",
        "<signal name=\"Overrun\">"}) {
    EXPECT_TRUE(xml.contains(m)) << m << "\n" << xml.toStdString();
  }
  EXPECT_EQ(get("State").toString(), "idle");
  EXPECT_EQ(get("OutputFolder").toString(), QString::fromStdString(Dir.Path()));
  EXPECT_EQ(get("DiskSecondsLeft").toLongLong(), w.Recorder().DiskSecondsLeft());
  EXPECT_GT(get("DiskSecondsLeft").toLongLong(), 0);

  w.sbRecord->click();
  ASSERT_TRUE(RunEventsUntil([&] { return w.Recorder().Status().Position > 300; }, 5000));
  EXPECT_EQ(get("State").toString(), "recording");
  EXPECT_EQ(get("Track").toString(), "Track001.wav");
  EXPECT_EQ(get("TrackCount").toUInt(), 1u);
  EXPECT_GT(get("Position").toLongLong(), 300);
  // The test input is a sine at half scale: its mean magnitude, 1/pi of full
  // scale, is -9.9 dBFS.
  EXPECT_NEAR(get("LevelLeft").toDouble(), -9.9, 0.2);
  EXPECT_EQ(get("Overruns").toULongLong(), 0u);

  // A second window on the same bus: no remote control, and it says so.
  QDBusConnection secondBus = QDBusConnection::connectToBus(address, "status-second");
  {
    TFormAudioRecorderMainWindow second(Drivers());
    second.show();
    EXPECT_FALSE(second.StartRemoteCommands(secondBus));
    EXPECT_TRUE(second.lblRemoteOff->isVisibleTo(&second));
    EXPECT_EQ(second.lblRemoteOff->text(), "No remote control");
    EXPECT_TRUE(second.lblRemoteOff->toolTip().contains("already taken"));
    second.close();
  }
  QDBusConnection::disconnectFromBus("status-second");

  w.sbStop->click();
  ASSERT_TRUE(RunEventsUntil([&] { return get("State").toString() == "idle"; }, 5000));
  const uint64_t frames = ReadWav(Dir.File("Track001.wav")).Data.size() / 4;
  EXPECT_GT(frames, 0u);
  QByteArray seen;
  RunEventsUntil(
      [&] {
        monitor.waitForReadyRead(10);
        seen = monitor.peek(1 << 20);
        return seen.contains("member=TrackFinished") && seen.count("PropertiesChanged") >= 2;
      },
      5000);
  monitor.terminate();
  monitor.waitForFinished(2000);
  const std::string text = seen.toStdString();
  EXPECT_NE(text.find("member=TrackStarted"), std::string::npos) << text;
  EXPECT_NE(text.find("member=TrackFinished"), std::string::npos) << text;
  EXPECT_NE(text.find("string \"Track001.wav\""), std::string::npos) << text;
  EXPECT_NE(text.find("uint64 " + std::to_string(frames)), std::string::npos) << frames << "\n"
                                                                              << text;
  EXPECT_NE(text.find("string \"stop\""), std::string::npos) << text;
  EXPECT_NE(text.find("string \"State\""), std::string::npos) << text;
  w.close();
  QDBusConnection::disconnectFromBus("status-client");
  QDBusConnection::disconnectFromBus("status-recorder");
}

} // namespace
