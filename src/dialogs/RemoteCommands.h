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
// must do nothing. A subclass's scriptable properties and signals are
// exported with the object.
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

  std::function<void(uint32_t)> OnCommand;

public slots:
  Q_SCRIPTABLE void Command(uint Number);

private:
  QDBusConnection FBus{QString()};
  bool FStarted = false;
  QString FError;
};

// Sends one command to the running recorder. False, with the reason in Error,
// for an unknown number, no bus or no recorder on it.
bool SendRemoteCommand(uint32_t Number, QString& Error,
                       QDBusConnection Bus = QDBusConnection::sessionBus());

} // namespace brimla::dialogs
