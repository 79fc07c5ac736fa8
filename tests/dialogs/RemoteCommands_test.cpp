/*
 * Sends numbered commands over D-Bus to the recorder's command server and checks which arrive and
 * which are refused. Server and sender live in one process but use separate connections to a
 * private bus, so a recorder running on the desktop is not involved. Each server gets its handler
 * before Start, so a command finds it in place.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <vector>

#include "dialogs/RemoteCommands.h"
#include "support/PrivateBus.h"

using namespace brimla;
using dialogs::SendRemoteCommand;
using dialogs::TRemoteCommandServer;

namespace {

// Two connections to a bus of the test's own: the recorder's and a sender's.
class RemoteCommands : public ::testing::Test {
protected:
  void SetUp() override {
    if (FBus.Address().empty()) {
      GTEST_SKIP() << "dbus-daemon could not be started";
    }
    const QString address = QString::fromStdString(FBus.Address());
    // Qt keeps the connection under this name, and TearDown closes it by the same one.
    FServerBus = QDBusConnection::connectToBus(address, "recorder");
    FClientBus = QDBusConnection::connectToBus(address, "sender");
    ASSERT_TRUE(FServerBus.isConnected());
    ASSERT_TRUE(FClientBus.isConnected());
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus("recorder");
    QDBusConnection::disconnectFromBus("sender");
  }
  test::PrivateBus FBus;
  // Only a placeholder, as QDBusConnection has no default constructor; SetUp assigns the real
  // connection.
  QDBusConnection FServerBus{QString()};
  QDBusConnection FClientBus{QString()};
};

TEST_F(RemoteCommands, EveryKnownNumberReachesTheRecorder) {
  TRemoteCommandServer server;
  std::vector<uint32_t> got;
  server.OnCommand = [&got](uint32_t N) { got.push_back(N); };
  ASSERT_TRUE(server.Start(FServerBus)) << server.Error().toStdString();
  std::vector<uint32_t> sent;
  for (uint32_t n = 3100; n <= 3900; n += 100) {
    QString error;
    EXPECT_TRUE(SendRemoteCommand(n, error, FClientBus)) << error.toStdString();
    sent.push_back(n);
  }
  // Compares order and count as well. No events are handled in between, so the handler must have
  // run by the time the last send returns.
  EXPECT_EQ(got, sent);
}

TEST_F(RemoteCommands, UnknownNumbersAndNoRecorderAreRefusedWithAReason) {
  QString error;
  EXPECT_FALSE(SendRemoteCommand(3100, error, FClientBus));
  EXPECT_TRUE(error.contains("No Brimla Audio Recorder is running")) << error.toStdString();

  TRemoteCommandServer server;
  int calls = 0;
  server.OnCommand = [&calls](uint32_t) { ++calls; };
  ASSERT_TRUE(server.Start(FServerBus));
  // Picks the hundreds just outside both ends, 3000 and 4000, and numbers between the valid steps.
  for (uint32_t n : {0u, 3000u, 3150u, 4000u, 3101u}) {
    error.clear();
    EXPECT_FALSE(SendRemoteCommand(n, error, FClientBus)) << n;
    EXPECT_TRUE(error.startsWith("Unknown command")) << error.toStdString();
  }
  EXPECT_EQ(calls, 0);

  // A second recorder cannot take the name; the first keeps it.
  TRemoteCommandServer second;
  // Uses the other connection, so it really competes with the first server for the name.
  EXPECT_FALSE(second.Start(FClientBus));
  EXPECT_TRUE(second.Error().contains("already taken")) << second.Error().toStdString();
  EXPECT_TRUE(SendRemoteCommand(3200, error, FClientBus));
  EXPECT_EQ(calls, 1);

  // Once the recorder stops listening, senders are told so.
  server.Stop();
  EXPECT_FALSE(SendRemoteCommand(3200, error, FClientBus));
  EXPECT_EQ(calls, 1);
}

} // namespace
