/*
 * Carries out the main window's menu commands that need a dialog or a wait. The constructor
 * creates the long-lived dialogs as children of the main window and connects the menu actions and
 * the controller's dialog requests to them. Start loads the timer's schedule and Close saves it,
 * while the other methods read the controller's current row and tracks each time they run.
 */
#include "recorder/FormRecorderCommands.h"

#include <QApplication>
#include <QDate>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QTimer>

#include "dialogs/Help.h"
#include "platform/MessageBox.h"
#include "recorder/FormAudioRecorderMain.h"
#include "recorder/FormRecorderDialogParts.h"
#include "recorder/FormRecorderDialogs.h"
#include "recorder/TrackCommands.h"

namespace brimla::recorder {

namespace {

// Eats the user's input while the encoder shell runs; painting goes on.
class TInputBlocker : public QObject {
public:
  // Returning true stops the event before its target sees it. A close event must also be ignored,
  // since Qt would take one left accepted as leave to close the window. Paint and timer events
  // fall through, which keeps the polling in HandOff alive.
  bool eventFilter(QObject*, QEvent* Event) override {
    switch (Event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::Close:
    case QEvent::TouchBegin:
    case QEvent::ContextMenu:
      Event->ignore();
      return true;
    default:
      return false;
    }
  }
};

} // namespace

TRecorderCommands::TRecorderCommands(TFormAudioRecorderMainWindow* Window)
    : QObject(Window), FWindow(Window), FHandOff(Window->Recorder()) {
  setObjectName("RecorderCommands");
  TFormAudioRecorderMain& rec = Window->Recorder();
  FormEdit = new TFormEdit(Window);
  FormTrackNames = new TFormTrackNames(Window);
  FormOptions = new TFormRecorderOptions(rec.Options, Window);
  FormAudioFileInfo = new TFormAudioFileInfo(Window);
  FormTimer = new TFormAudioTimer(&rec, Window);
  FormTimer->Model().OnDirectory = [&rec] { rec.miGeneralOptionsClick(); };

  rec.OnShowGeneralOptions = [this] { return FormOptions->Execute(); };
  // Built afresh for each request and gone afterwards, unlike the dialogs above.
  rec.OnShowDevices = [this, &rec] {
    TFormDevices devices(FWindow);
    return devices.Execute(rec.WaveIn, rec.WaveOut);
  };

  connect(Window->ExporttoM3UList1, &QAction::triggered, this, [this] { ExportToM3U(); });
  connect(Window->Rename1, &QAction::triggered, this, [this] { RenameTrack(); });
  connect(Window->Grid, &QTableWidget::cellDoubleClicked, this, [this] { RenameTrack(); });
  connect(Window->miMP3Encoder, &QAction::triggered, this, [this] { HandOff(); });
  connect(Window->miAudioSourceData, &QAction::triggered, this, [this] { AudioSourceData(); });
  connect(Window->miTrackNames, &QAction::triggered, this, [this] { TrackNames(); });
  connect(Window->miTimer, &QAction::triggered, this, [this] { ShowTimer(); });
  connect(Window->miFAQ, &QAction::triggered, this,
          [] { dialogs::OpenHelpTopic("::/FAQ/faq.htm", "recorder"); });
}

void TRecorderCommands::Start() {
  FormTimer->Model().LoadFromKey(kTimerKey);
}

// Both timers stop first, so no further tick can change the model once it is saved.
void TRecorderCommands::Close() {
  FormTimer->Timer.stop();
  FormTimer->CurrentTime.stop();
  FormTimer->Model().SaveToKey(kTimerKey);
}

void TRecorderCommands::RenameTrack() {
  TFormAudioRecorderMain& rec = FWindow->Recorder();
  // Row counts from 1, so row 3 is Tracks[2]; with no valid row there is nothing to rename.
  if (rec.Row < 1 || rec.Row > static_cast<int>(rec.Tracks.size())) {
    return;
  }
  FormEdit->dfsEdit->setFont(FWindow->Grid->font());
  FormEdit->dfsEdit->setPalette(FWindow->Grid->palette());
  FormEdit->adjustSize();
  const QRect main = FWindow->geometry();
  // Centres the dialog on the main window: left 100, width 800 and a dialog 340 wide give 100 +
  // 400 - 170 = 330.
  FormEdit->move(main.left() + qRound(main.width() / 2.0 - FormEdit->width() / 2.0),
                 main.top() + qRound(main.height() / 2.0 - FormEdit->height() / 2.0));
  const std::string old = rec.Tracks[static_cast<size_t>(rec.Row - 1)].Name;
  FormEdit->SetText(Q(old));
  // The result is not needed: on Cancel the field holds the old name again, and that is what the
  // rename receives.
  FormEdit->exec();
  std::string error;
  if (!recorder::RenameTrack(rec, S(FormEdit->dfsEdit->text()), &error) && !error.empty()) {
    platform::ShowMessageBox(platform::TMsgDlgType::mtError, error);
  }
}

// A given FileName skips the dialog; an empty one asks, and cancelling then writes nothing.
void TRecorderCommands::ExportToM3U(const QString& FileName) {
  TFormAudioRecorderMain& rec = FWindow->Recorder();
  QString target = FileName;
  if (target.isEmpty()) {
    QFileDialog dialog(FWindow, "Export to M3U List", Q(rec.GetOutputFolder()),
                       "MP3 Unit (*.M3U) (*.m3u *.M3U)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("m3u");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
      return;
    }
    target = dialog.selectedFiles().front();
  }
  ExportTrackList(rec, S(target));
}

// Returns false at once if the hand-off does not start. Otherwise it waits in a nested event loop
// until a check, made every 100 ms, finds it ended, so the window keeps painting although the call
// blocks. The filter and the wait cursor are removed before it returns.
bool TRecorderCommands::HandOff() {
  if (!FHandOff.Start()) {
    return false;
  }
  TInputBlocker blocker;
  qApp->installEventFilter(&blocker);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(100);
  connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
    if (FHandOff.Ended()) {
      loop.quit();
    }
  });
  poll.start();
  loop.exec();
  QApplication::restoreOverrideCursor();
  qApp->removeEventFilter(&blocker);
  return true;
}

void TRecorderCommands::AudioSourceData() {
  TFormAudioRecorderMain& rec = FWindow->Recorder();
  try {
    FormAudioFileInfo->Load(AudioSourceDataShown(rec, QDate::currentDate().year()));
    // Disabled after loading, so the name is shown but cannot be edited.
    FormAudioFileInfo->dfsName->setEnabled(false);
    if (FormAudioFileInfo->exec() == QDialog::Accepted) {
      AudioSourceDataAccepted(rec, FormAudioFileInfo->Values());
    }
  } catch (const std::exception& e) {
    platform::ShowMessageBox(platform::TMsgDlgType::mtError, e.what());
  }
}

void TRecorderCommands::TrackNames() {
  FormTrackNames->Execute(FWindow->Recorder().TrackNames);
}

void TRecorderCommands::ShowTimer() {
  // A proposal nobody took up is made again for the moment the window opens.
  TRecorderTimer& t = FormTimer->Model();
  // A schedule that is switched on keeps its times, as does one that is no longer a mere proposal.
  if (t.Proposed() && !t.TimerOn) {
    t.ProposeSchedule();
  }
  // Shown without waiting, so the main window stays usable; raise and activateWindow bring forward
  // a window that is already open.
  FormTimer->show();
  FormTimer->raise();
  FormTimer->activateWindow();
}

} // namespace brimla::recorder
