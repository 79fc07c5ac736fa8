// What connects the main window to the controller and the bus: the user's
// actions on the controls, the display, meter and status timers, and the
// remote commands with their refusal while the recorder cannot act.
#include "recorder/FormAudioRecorderMain.h"

#include <chrono>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTableWidget>

#include "dialogs/LevelMeter.h"
#include "dialogs/PictureButton.h"
#include "recorder/FormRecorderBus.h"
#include "recorder/FormRecorderCommands.h"
#include "recorder/FormRecorderDialogParts.h"

namespace brimla::recorder {

void TFormAudioRecorderMainWindow::ConnectControls() {
  // User actions go to the controller; what it changes comes back through its events.
  TFormAudioRecorderMain& rec = *FRec;
  connect(NoiseGate, &QSlider::valueChanged, this, [this](int V) {
    if (!FShowing) {
      FRec->SetNoiseGate(LogSliderToValue(V, FRec->NoiseGate.Min, FRec->NoiseGate.Max));
    }
  });
  auto plain = [this](QSlider* Slider, void (TFormAudioRecorderMain::*Set)(int)) {
    connect(Slider, &QSlider::valueChanged, this, [this, Set](int V) {
      if (!FShowing) {
        (FRec.get()->*Set)(V);
      }
    });
  };
  plain(WhideGate, &TFormAudioRecorderMain::SetWhideGate);
  plain(MinSec, &TFormAudioRecorderMain::SetMinSec);
  plain(MaxMin, &TFormAudioRecorderMain::SetMaxMin);
  plain(Volume, &TFormAudioRecorderMain::SetVolume);
  connect(cbAutoStart, &QCheckBox::clicked, this, [&rec](bool C) { rec.SetAutoStart(C); });
  connect(cbAutoTrack, &QCheckBox::clicked, this, [&rec](bool C) { rec.SetAutoTrack(C); });
  connect(cbAllowMute, &QCheckBox::clicked, this, [&rec](bool C) { rec.SetAllowMute(C); });
  connect(cbAllowMaxRec, &QCheckBox::clicked, this, [&rec](bool C) { rec.SetAllowMaxRec(C); });
  connect(cbAutoTrackName, &QComboBox::textActivated, this, [this](const QString& T) {
    if (!FShowing) {
      FRec->cbAutoTrackNameText = S(T);
      FRec->cbAutoTrackNameChange();
    }
  });
  connect(cbAutoTrackName, &QComboBox::editTextChanged, this, [this](const QString& T) {
    if (!FShowing) {
      FRec->cbAutoTrackNameText = S(T);
    }
  });
  connect(pbAutoRackName, &QPushButton::clicked, this, [this] {
    FRec->cbAutoTrackNameText = S(cbAutoTrackName->currentText());
    FRec->pbAutoRackNameClick();
  });
  connect(sbPrevious, &QPushButton::clicked, this, [&rec] { rec.sbPreviousClick(); });
  connect(sbPlay, &QPushButton::clicked, this, [&rec] { rec.sbPlayClick(); });
  connect(sbNext, &QPushButton::clicked, this, [&rec] { rec.sbNextClick(); });
  connect(sbRecord, &QPushButton::clicked, this, [&rec] { rec.sbRecordClick(); });
  connect(sbStop, &QPushButton::clicked, this, [&rec] { rec.sbStopClick(); });
  connect(sbEject, &QPushButton::clicked, this, [&rec] { rec.miGeneralOptionsClick(); });
  connect(Grid, &QTableWidget::currentCellChanged, this, [this](int Row) {
    if (!FShowing && Row >= 0) {
      FRec->SetRow(Row + 1);
    }
  });
}

void TFormAudioRecorderMainWindow::WireTimers() {
  FDisplayTimer.setTimerType(Qt::PreciseTimer);
  FDisplayTimer.setInterval(kTimerInterval);
  connect(&FDisplayTimer, &QTimer::timeout, this, [this] {
    // The controller shows what changed through OnRowsChanged and OnChanged;
    // a window nobody sees leaves it for later.
    FTicking = true;
    FRec->TimerTimer();
    FTicking = false;
    // The meters' frame and the status come with the tick while it runs:
    // one wake-up and one repaint for all of them.
    ShowFrame(kTimerInterval);
  });
  // The meters share the controller's level feed: one read per display frame.
  FMeterTimer.setTimerType(Qt::PreciseTimer);
  FMeterTimer.setInterval(kLiveFrameMs);
  connect(&FMeterTimer, &QTimer::timeout, this, [this] { ShowFrame(kLiveFrameMs); });
  FStatusTimer.setInterval(TStatusThrottle::kMinInterval);
  connect(&FStatusTimer, &QTimer::timeout, this, [this] { StatusTick(); });
}

void TFormAudioRecorderMainWindow::ShowFrame(int ElapsedMs) {
  ShowMeters(ElapsedMs);
  if (std::chrono::steady_clock::now() - FLastStatus >= TStatusThrottle::kMinInterval) {
    StatusTick();
  }
}

void TFormAudioRecorderMainWindow::StatusTick() {
  FLastStatus = std::chrono::steady_clock::now();
  FStatusTicking = true;
  FRec->StatusTick(FLastStatus);
  FStatusTicking = false;
  if (FRemote) {
    FRemote->Publish();
  }
}

bool TFormAudioRecorderMainWindow::StartRemoteCommands(QDBusConnection Bus) {
  if (!FRemote) {
    FRemote = new TRecorderBus(*FRec, this);
    FRec->OnTrackStarted = [this](const std::string& Name) { FRemote->AnnounceTrackStarted(Name); };
    FRec->OnTrackFinished = [this](const std::string& Name, uint64_t Frames, TTrackRule Rule) {
      FRemote->AnnounceTrackFinished(Name, Frames, Rule);
    };
    FRec->OnOverrun = [this](uint64_t Count) { FRemote->AnnounceOverrun(Count); };
    // Refused at once, with the reason, while the recorder cannot act on it;
    // a number the recorder does not know does nothing.
    FRemote->OnBusy = [this] {
      return Q(
          FCommands->ShellHandOff().RemoteRefusal(QApplication::activeModalWidget() != nullptr));
    };
    FRemote->OnCommand = [this](uint32_t N) {
      FRec->Command(N);
      ShowState();
    };
  }
  const bool ok = FRemote->Start(Bus);
  // The window works on without remote control, and says why.
  lblRemoteOff->setText(ok ? QString() : "No remote control");
  lblRemoteOff->setToolTip(ok ? QString() : FRemote->Error());
  lblRemoteOff->setVisible(!ok);
  LayoutPanels();
  return ok;
}

QString TFormAudioRecorderMainWindow::RemoteError() const {
  return FRemote ? FRemote->Error() : QString();
}

} // namespace brimla::recorder
