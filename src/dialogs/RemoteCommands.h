// Remote commands to the recorder over the session bus: the service
// org.brimla.AudioRecorder with the object /Recorder, whose method
// Command(uint32) takes the same numbers as the recorder's buttons
// (3100 Record ... 3900 Auto Track off).
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

namespace brimla::dialogs {

inline constexpr const char* kRemoteService = "org.brimla.AudioRecorder";
inline constexpr const char* kRemoteObject = "/Recorder";
inline constexpr const char* kRemoteInterface = "org.brimla.AudioRecorder";

// The numbers the recorder acts on: 3100, 3200, ... 3900.
bool IsRemoteCommand(uint32_t Number);

// Listens on a bus for commands and hands each one to OnCommand on the main
// thread. The receiver decides what a number does; numbers it does not know
// must do nothing. An object of the program's own can stand on the path in
// the server's place (SetExported): its scriptable slots, signals and
// properties are then what the bus sees; it forwards Command itself.
class TRemoteCommandServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.brimla.AudioRecorder")
public:
  explicit TRemoteCommandServer(QObject* Parent = nullptr);
  ~TRemoteCommandServer() override;

  // Registers the object and takes the service name on Bus. False, with the
  // reason in Error(), when the bus cannot be reached or another recorder
  // holds the name.
  bool Start(QDBusConnection Bus = QDBusConnection::sessionBus());
  void Stop();
  QString Error() const { return FError; }
  bool Started() const { return FStarted; }
  QDBusConnection Bus() const { return FBus; }
  // Before Start: the object registered at the path instead of the server.
  void SetExported(QObject* Object) { FExported = Object; }

  std::function<void(uint32_t)> OnCommand;

public slots:
  Q_SCRIPTABLE void Command(uint Number);

private:
  QDBusConnection FBus{QString()};
  bool FStarted = false;
  QString FError;
  QObject* FExported = nullptr;
};

// Sends one command to the running recorder. False, with the reason in Error,
// for an unknown number, no bus or no recorder on it.
bool SendRemoteCommand(uint32_t Number, QString& Error,
                       QDBusConnection Bus = QDBusConnection::sessionBus());

} // namespace brimla::dialogs
