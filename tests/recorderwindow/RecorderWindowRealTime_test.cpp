// The recorder window on a private sound server, driven over D-Bus as a
// script drives it, shown and hidden in turn: every Record keeps what was
// played from the command on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <chrono>
#include <string>
#include <vector>

#include "RecorderWindowEnv.h"
#include "dialogs/LevelMeter.h"
#include "dialogs/RemoteCommands.h"
#include "recorder/FormAudioRecorderMain.h"
#include "support/PrivateBus.h"
#include "support/SoundServer.h"

using namespace brimla;
using namespace brimla::recorder;
using namespace brimla::test;
using Clock = std::chrono::steady_clock;

namespace {

void RunEventsFor(int Milliseconds) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < Milliseconds) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

TEST(RecorderWindowRealTime, RemoteRecordKeepsEverythingFromTheCommandShownOrHidden) {
  TSoundServer server;
  if (!server.Available()) {
    GTEST_SKIP() << server.Why();
  }
  PrivateBus bus;
  if (bus.Address().empty()) {
    GTEST_SKIP() << "dbus-daemon could not be started";
  }
  RecorderWindowEnv env;
  env.Installed();
  const QString address = QString::fromStdString(bus.Address());
  QDBusConnection recorderBus = QDBusConnection::connectToBus(address, "rt-recorder");
  QDBusConnection sender = QDBusConnection::connectToBus(address, "rt-sender");
  ASSERT_TRUE(recorderBus.isConnected() && sender.isConnected());

  {
    TFormAudioRecorderMainWindow w; // ALSA's default device, through the server
    w.show();
    w.FormCreate();
    ASSERT_TRUE(w.StartRemoteCommands(recorderBus)) << w.RemoteError().toStdString();
    ASSERT_EQ(w.Recorder().InputMessage, "");

    // The recorder acted between the call and its answer: the middle of the
    // two, and how long the call took.
    auto command = [&](uint32_t N, Clock::duration& Took) {
      QDBusMessage call = QDBusMessage::createMethodCall(
          dialogs::kRemoteService, dialogs::kRemoteObject, dialogs::kRemoteInterface, "Command");
      call << static_cast<uint>(N);
      const auto before = Clock::now();
      QDBusMessage reply = sender.call(call, QDBus::BlockWithGui, 5000);
      const auto after = Clock::now();
      EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
      Took = after - before;
      return before + Took / 2;
    };

    const std::string source = NoisePattern(10 * kSecond, 21);
    server.Play(source);
    // As a user does: Record once the meters move (the player and a new
    // stream of the server take a second or more to start).
    QElapsedTimer waited;
    waited.start();
    while (w.levelLeft->Ballistics().Bar() < 0.2 && waited.elapsed() < 5000) {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_GE(w.levelLeft->Ballistics().Bar(), 0.2);
    std::vector<TTimedTake> cycles;
    for (int i = 0; i < 6; ++i) {
      // Hidden, then shown again just before the command: where the loss was.
      if (i % 2 == 1) {
        w.hide();
      } else if (!w.isVisible()) {
        w.show();
      }
      RunEventsFor(100);
      TTimedTake t;
      t.Record = command(cmdRecord, t.RecordCall);
      RunEventsFor(500 + 60 * i);
      t.Stop = command(cmdStop, t.StopCall);
      cycles.push_back(t);
      RunEventsFor(250);
    }
    server.WaitPlayed();
    w.show();
    RunEventsFor(200);

    const TFormAudioRecorderMain& rec = w.Recorder();
    ASSERT_EQ(rec.Tracks.size(), cycles.size());
    EXPECT_EQ(rec.Overruns(), 0u);
    for (size_t i = 0; i < rec.Tracks.size(); ++i) {
      cycles[i].Data = ReadWav(rec.Tracks[i].FilePath).Data;
    }
    ExpectTakesFollowCommands(source, cycles, kBuf + 0.04 * kSecond);
    w.close();
  }
  QDBusConnection::disconnectFromBus("rt-sender");
  QDBusConnection::disconnectFromBus("rt-recorder");
}

} // namespace
