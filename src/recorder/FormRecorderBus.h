// The recorder window's object on the session bus: the remote commands
// (TRemoteCommandServer takes the name and the path for it) plus the status
// the controller keeps, as read-only
// properties with PropertiesChanged at most four times a second, and the
// signals TrackStarted, TrackFinished and Overrun. brimla-record publishes
// the same interface through sd-bus.
#pragma once

#include <QDBusContext>
#include <QObject>
#include <functional>

#include "dialogs/RemoteCommands.h"
#include "recorder/AudioRecorderMain.h"
#include "recorder/RecorderStatus.h"

namespace brimla::recorder {

class TRecorderBus : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.brimla.AudioRecorder")
  Q_PROPERTY(QString State READ State)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(QString Track READ Track)
  Q_PROPERTY(uint TrackCount READ TrackCount)
  Q_PROPERTY(double LevelLeft READ LevelLeft)
  Q_PROPERTY(double LevelRight READ LevelRight)
  Q_PROPERTY(qulonglong Overruns READ Overruns)
  Q_PROPERTY(qlonglong DiskSecondsLeft READ DiskSecondsLeft)
  Q_PROPERTY(QString OutputFolder READ OutputFolder)
public:
  TRecorderBus(TFormAudioRecorderMain& Recorder, QObject* Parent = nullptr);

  // As TRemoteCommandServer's.
  bool Start(QDBusConnection Bus);
  void Stop() { FServer.Stop(); }
  QString Error() const { return FServer.Error(); }
  bool Started() const { return FServer.Started(); }
  std::function<void(uint32_t)> OnCommand;
  // Why no command can be taken now ("" when they can): the caller gets this
  // as an error at once instead of waiting for a recorder that cannot act.
  std::function<QString()> OnBusy;

  QString State() const;
  qlonglong Position() const;
  QString Track() const;
  uint TrackCount() const;
  double LevelLeft() const;
  double LevelRight() const;
  qulonglong Overruns() const;
  qlonglong DiskSecondsLeft() const;
  QString OutputFolder() const;

  // The controller's events, passed on as signals while the name is held.
  void AnnounceTrackStarted(const std::string& Name);
  void AnnounceTrackFinished(const std::string& Name, uint64_t Frames, TTrackRule Rule);
  void AnnounceOverrun(uint64_t Count);
  // Sends PropertiesChanged for what changed since the last one, when due.
  void Publish();

public slots:
  Q_SCRIPTABLE void Command(uint Number);

signals:
  Q_SCRIPTABLE void TrackStarted(const QString& Name);
  Q_SCRIPTABLE void TrackFinished(const QString& Name, qulonglong Frames, const QString& Rule);
  Q_SCRIPTABLE void Overrun(qulonglong Count);

private:
  dialogs::TRemoteCommandServer FServer;
  TFormAudioRecorderMain& FRec;
  TRecorderStatus FPublished;
  TStatusThrottle FThrottle;
};

} // namespace brimla::recorder
