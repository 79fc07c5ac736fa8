/*
 * Puts the recorder's status, events and command entry on D-Bus. The property getters read the
 * controller's current status, the Announce methods turn its events into signals, and Publish,
 * called repeatedly from outside, reports changed properties at a limited rate. Incoming commands
 * pass OnBusy before they reach OnCommand.
 */
#include "recorder/FormRecorderBus.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace brimla::recorder {

namespace {

QString Q(const std::string& S) {
  return QString::fromStdString(S);
}

} // namespace

// FPublished starts as the status at construction, so the first announcement holds only what
// differs from that.
TRecorderBus::TRecorderBus(TFormAudioRecorderMain& Recorder, QObject* Parent)
    : QObject(Parent), FRec(Recorder), FPublished(Recorder.Status()) {
  FServer.SetExported(this);
}

bool TRecorderBus::Start(QDBusConnection Bus) {
  return FServer.Start(Bus);
}

void TRecorderBus::Command(uint Number) {
  // D-Bus calls arrive in the event loop of the main thread already.
  const QString busy = OnBusy ? OnBusy() : QString();
  if (!busy.isEmpty()) {
    // A direct call from within the program has no D-Bus message to answer, so it is dropped
    // without a reply.
    if (calledFromDBus()) {
      sendErrorReply(QDBusError::Failed, busy);
    }
    return;
  }
  if (OnCommand) {
    OnCommand(Number);
  }
}

QString TRecorderBus::State() const {
  return StateName(FRec.Status().State);
}
qlonglong TRecorderBus::Position() const {
  return FRec.Status().Position;
}
QString TRecorderBus::Track() const {
  return Q(FRec.Status().Track);
}
uint TRecorderBus::TrackCount() const {
  return FRec.Status().TrackCount;
}
double TRecorderBus::LevelLeft() const {
  return FRec.Status().LevelLeft;
}
double TRecorderBus::LevelRight() const {
  return FRec.Status().LevelRight;
}
qulonglong TRecorderBus::Overruns() const {
  return FRec.Status().Overruns;
}
qlonglong TRecorderBus::DiskSecondsLeft() const {
  return FRec.Status().DiskSecondsLeft;
}
QString TRecorderBus::OutputFolder() const {
  return Q(FRec.Status().OutputFolder);
}

void TRecorderBus::AnnounceTrackStarted(const std::string& Name) {
  if (Started()) {
    emit TrackStarted(Q(Name));
  }
}

void TRecorderBus::AnnounceTrackFinished(const std::string& Name, uint64_t Frames,
                                         TTrackRule Rule) {
  if (Started()) {
    emit TrackFinished(Q(Name), Frames, RuleName(Rule));
  }
}

void TRecorderBus::AnnounceOverrun(uint64_t Count) {
  if (Started()) {
    emit Overrun(Count);
  }
}

void TRecorderBus::Publish() {
  if (!Started()) {
    return;
  }
  const TRecorderStatus s = FRec.Status();
  const std::vector<std::string> changed = ChangedProperties(FPublished, s);
  // The throttle is asked only when something changed. A change held back is not lost: FPublished
  // stays as it was, so the next call finds the difference again.
  if (changed.empty() || !FThrottle.Due(TStatusThrottle::TClock::now(), changed)) {
    return;
  }
  FPublished = s;
  // Qt exports the properties but does not announce their changes.
  QVariantMap values;
  for (const std::string& n : changed) {
    // Read through Qt's property system by name, so the names from ChangedProperties must match
    // the Q_PROPERTY names.
    values.insert(Q(n), property(n.c_str()));
  }
  QDBusMessage m = QDBusMessage::createSignal(
      dialogs::kRemoteObject, "org.freedesktop.DBus.Properties", "PropertiesChanged");
  // The last argument is the standard signal's list of invalidated properties, empty because the
  // values themselves are sent.
  m << QString(dialogs::kRemoteInterface) << values << QStringList();
  FServer.Bus().send(m);
}

} // namespace brimla::recorder
