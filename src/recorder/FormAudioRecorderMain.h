// The recorder's main window: shows the controller's track list, sliders,
// mode check boxes, level meters and status bar, and forwards the user's
// actions and the remote commands to it.
#pragma once

#include <QColor>
#include <QDBusConnection>
#include <QFont>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <memory>

#include "recorder/AudioRecorderMain.h"
#include "recorder/FormRecorderWidgets.h"
#include "recorder/SliderScale.h"

class QAction;
class QCheckBox;
class QWindow;
class QComboBox;
class QLabel;
class QMenu;
class QSlider;
class QTableWidget;
class QToolBar;

namespace brimla::dialogs {
class TLevelMeter;
class TLevelScale;
class TPictureButton;
} // namespace brimla::dialogs

namespace brimla::recorder {

class TRecorderCommands;
class TRecorderBus;

// 0x00BBGGRR as the store keeps colours, and back.
QColor ColorFromStore(uint32_t Value);
uint32_t ColorToStore(const QColor& Color);

class TFormAudioRecorderMainWindow : public QMainWindow {
  Q_OBJECT
public:
  explicit TFormAudioRecorderMainWindow(TRecorderDrivers Drivers = {}, QWidget* Parent = nullptr);
  ~TFormAudioRecorderMainWindow() override;

  // Loads the settings, starts the live input and asks the first-run
  // question when due; call once the window is shown.
  void FormCreate();
  // Listens for remote commands on Bus and publishes the status there; false
  // when another recorder has the name (the window says so in its status bar
  // and works on without remote control).
  bool StartRemoteCommands(QDBusConnection Bus);
  QString RemoteError() const;
  TRecorderBus* RemoteBus() const { return FRemote; }

  TFormAudioRecorderMain& Recorder() { return *FRec; }
  // Rename, Export, the hand-off, the dialogs and the schedule.
  TRecorderCommands& Commands() { return *FCommands; }

  // Controls, by their design names.
  QTableWidget* Grid = nullptr;
  QSlider* NoiseGate = nullptr;
  QSlider* WhideGate = nullptr;
  QSlider* MinSec = nullptr;
  QSlider* MaxMin = nullptr;
  QSlider* Volume = nullptr;
  QLabel* lblNoiseGateStr = nullptr;
  QLabel* lblNoiseGateDb = nullptr; // the Noise Gate in dBFS for a steady tone
  QLabel* lblWhideGateStr = nullptr;
  QLabel* lblMinSecStr = nullptr;
  QLabel* lblMaxMinStr = nullptr;
  QLabel* lblVolume = nullptr;
  QCheckBox* cbAllowMute = nullptr;
  QCheckBox* cbAutoTrack = nullptr;
  QCheckBox* cbAutoStart = nullptr;
  QCheckBox* cbAllowMaxRec = nullptr;
  QComboBox* cbAutoTrackName = nullptr;
  dialogs::TPictureButton* pbAutoRackName = nullptr;
  dialogs::TLevelMeter* levelLeft = nullptr;
  dialogs::TLevelMeter* levelRight = nullptr;
  dialogs::TLevelScale* levelScale = nullptr;
  TMeterMessage* lblInputMessage = nullptr;
  QWidget* PanelMeters = nullptr;
  QWidget* PanelGrid = nullptr;
  TRecordLamp* ledRecordOn = nullptr;
  QLabel* lblTimeCaption = nullptr;
  QLabel* lblSizeCaption = nullptr;
  QLabel* lblTimeUnit = nullptr;
  QLabel* lblSizeUnit = nullptr;
  QLabel* lblTime = nullptr;
  QLabel* lblSize = nullptr;
  QLabel* lblMute = nullptr;
  QLabel* StatusPanel[3] = {nullptr, nullptr, nullptr};
  QLabel* lblOverruns = nullptr;
  // Beside the three panels: the recording time left on the disk (red when
  // low), the armed schedule, and a note when remote control is off.
  QLabel* lblDisk = nullptr;
  QLabel* lblSchedule = nullptr;
  QLabel* lblRemoteOff = nullptr;
  dialogs::TPictureButton* sbPrevious = nullptr;
  dialogs::TPictureButton* sbPlay = nullptr;
  dialogs::TPictureButton* sbNext = nullptr;
  dialogs::TPictureButton* sbRecord = nullptr;
  dialogs::TPictureButton* sbStop = nullptr;
  dialogs::TPictureButton* sbEject = nullptr;
  QToolBar* ToolBar = nullptr;
  QAction* sbNew = nullptr;
  QAction* sbFont = nullptr;
  QAction* sbHelp = nullptr;
  QAction* sbBrowser = nullptr;
  QAction* sbEmail = nullptr;
  // Menus and their items.
  QMenu* mnSession = nullptr;
  QMenu* mnInput = nullptr;
  QMenu* mnMP3 = nullptr;
  QMenu* mnOptions = nullptr;
  QMenu* mnHelp = nullptr;
  QAction* miNew = nullptr;
  QAction* miDestination = nullptr;
  QAction* miEmptyFolder = nullptr;
  QAction* ExporttoM3UList1 = nullptr;
  QAction* miExit = nullptr;
  QAction* miPrevious = nullptr;
  QAction* miPlay = nullptr;
  QAction* miNext = nullptr;
  QAction* miRecordSplit = nullptr;
  QAction* Rename1 = nullptr;
  QAction* miStop = nullptr;
  QAction* miEdit = nullptr;
  QAction* miMP3Encoder = nullptr;
  QAction* miAudioSourceData = nullptr;
  QAction* miInputDevice = nullptr;
  QAction* miDisableTimeCounters = nullptr;
  QAction* miFilters = nullptr;
  QAction* miFont = nullptr;
  QAction* miGeneralOptions = nullptr;
  QAction* miTimer = nullptr;
  QAction* miTrackNames = nullptr;
  QAction* miShowSplitLog = nullptr;
  QAction* miMeasureNoiseFloor = nullptr;
  QAction* miAbout = nullptr;
  QAction* miIndex = nullptr;
  QAction* miFAQ = nullptr;

  void miFontClick();
  void miIndexClick();
  void miAboutClick();
  // The help page of the part of the window that has the focus.
  void ContextHelp();

protected:
  void closeEvent(QCloseEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  // Whether anybody can see the window: not hidden, minimised or unmapped.
  bool Seen() const;
  // The window was shown or hidden: what went unshown meanwhile is shown,
  // and the meters run only while they can be seen.
  void SeenChanged();
  // Building the window: the controls here; the status bar, the tool bar and
  // the menus, and the wiring below, in files of their own beside this one.
  void BuildControls();
  void BuildStatusBar();
  void BuildToolBar();
  void BuildMenus();
  // User actions on the controls go to the controller.
  void ConnectControls();
  // The display, meter and status timers.
  void WireTimers();
  void BindController();
  void ShowState();
  void ShowRows();
  void ShowTick();
  void ShowFont();
  // The meters' frame, ElapsedMs after the last.
  void ShowMeters(int ElapsedMs);
  // A frame of the meter or display timer: the meters, and the status when due.
  void ShowFrame(int ElapsedMs);
  // Overruns, the disk's time left and the bus's properties.
  void StatusTick();
  // Starts or stops the display, meter and status timers for what is seen and runs.
  void RunFrameTimers();
  // The status bar's panels and the labels beside them.
  void ShowStatusBar();
  // Panel 1 takes what the other panels leave: window width - 225, less the
  // labels shown beside the panels.
  void LayoutPanels();

  std::unique_ptr<TFormAudioRecorderMain> FRec;
  TRecorderCommands* FCommands = nullptr;
  TRecorderBus* FRemote = nullptr;
  QTimer FDisplayTimer;
  // Four times a second while the window is unseen (else the frames do its
  // work): overruns, the disk once a second, the bus's properties.
  QTimer FStatusTimer;
  // Idle, the live input's readings come a capture period (125 ms) at a
  // time: one frame each. More frames would show only the bars' fall, at
  // the cost of a repaint each.
  static constexpr int kLiveFrameMs = 125;
  QTimer FMeterTimer;
  bool FShowing = false;       // controls are being set from the controller
  bool FStale = false;         // the display ticked while nobody could see it
  bool FTicking = false;       // inside the display timer's tick
  bool FStatusTicking = false; // inside the status timer's tick (disk, overruns)
  QWindow* FWatched = nullptr;
  bool FStarted = false; // the timers run from FormCreate to the close
  std::chrono::steady_clock::time_point FLastStatus{};
  bool FClosed = false;
};

} // namespace brimla::recorder
