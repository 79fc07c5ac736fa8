/*
 * Carries recorder commands over D-Bus, with a receiving and a sending side that share the
 * service, path and interface names. Start exports an object and claims the service name, after
 * which an incoming Command call is passed to OnCommand. SendRemoteCommand checks the number, the
 * bus and the presence of the service in that order, then makes the call and waits for the reply.
 */
#include "dialogs/RemoteCommands.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace brimla::dialogs {

bool IsRemoteCommand(uint32_t Number) {
  // Whole hundreds only: 3900 passes, 3250 fails on its remainder of 50, and 4000 is out of range.
  return Number >= 3100 && Number <= 3900 && Number % 100 == 0;
}

TRemoteCommandServer::TRemoteCommandServer(QObject* Parent) : QObject(Parent) {}

TRemoteCommandServer::~TRemoteCommandServer() {
  Stop();
}

bool TRemoteCommandServer::Start(QDBusConnection Bus) {
  // Gives up an earlier registration first, so Start may be called again, also with another bus.
  Stop();
  FError.clear();
  if (!Bus.isConnected()) {
    FError = "No session bus: " + Bus.lastError().message();
    return false;
  }
  // The object goes up before the name is claimed, so a sender that sees the service also finds
  // the object behind it.
  if (!Bus.registerObject(kRemoteObject, FExported ? FExported : this,
                          QDBusConnection::ExportScriptableSlots |
                              QDBusConnection::ExportScriptableSignals |
                              QDBusConnection::ExportAllProperties)) {
    FError = QString("Could not register %1 on the session bus").arg(kRemoteObject);
    return false;
  }
  if (!Bus.registerService(kRemoteService)) {
    // Without the name the object must not stay behind, as Stop does nothing while FStarted is
    // false.
    Bus.unregisterObject(kRemoteObject);
    FError = QString("%1 is already taken on the session bus (is another recorder running?)")
                 .arg(kRemoteService);
    return false;
  }
  // Kept because Stop has to unregister on the same connection.
  FBus = Bus;
  FStarted = true;
  return true;
}

void TRemoteCommandServer::Stop() {
  if (FStarted) {
    FBus.unregisterService(kRemoteService);
    FBus.unregisterObject(kRemoteObject);
    FStarted = false;
  }
}

void TRemoteCommandServer::Command(uint Number) {
  // D-Bus calls arrive in the event loop of the main thread already.
  if (OnCommand) {
    OnCommand(Number);
  }
}

bool SendRemoteCommand(uint32_t Number, QString& Error, QDBusConnection Bus) {
  if (!IsRemoteCommand(Number)) {
    Error = QString("Unknown command %1: the recorder takes 3100 Record, 3200 Stop, 3300 Play, "
                    "3400 Next, 3500 Previous, 3600/3700 Auto Start on/off, "
                    "3800/3900 Auto Track on/off")
                .arg(Number);
    return false;
  }
  if (!Bus.isConnected()) {
    Error = "No session bus: " + Bus.lastError().message();
    return false;
  }
  QDBusConnectionInterface* names = Bus.interface();
  if (!names || !names->isServiceRegistered(kRemoteService).value()) {
    Error = "No Brimla Audio Recorder is running";
    return false;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(kRemoteService, kRemoteObject, kRemoteInterface, "Command");
  call << static_cast<uint>(Number);
  // The recorder may live in this very process (tests): keep its loop turning.
  QDBusMessage reply = Bus.call(call, QDBus::BlockWithGui, 10000);
  // A call left unanswered for the 10000 ms also ends up here, as an error reply.
  if (reply.type() == QDBusMessage::ErrorMessage) {
    Error = "The recorder did not take the command: " + reply.errorMessage();
    return false;
  }
  return true;
}

} // namespace brimla::dialogs
