/*
 * Shows the recorder's controller, FRec, in a main window and keeps the widgets in step with it.
 * The controller holds the tracks, slider values and texts; its callbacks lead to ShowState,
 * ShowRows, ShowTick or ShowFont, which copy them into the widgets. FTicking and FStatusTicking
 * tell a timer's change from any other, and FStale remembers ticks that went undrawn while the
 * window was unseen. The constructor builds the widgets and binds the callbacks; FormCreate must
 * follow, since RunFrameTimers starts nothing before it. RunFrameTimers picks at most one of three
 * timers, depending on whether the window can be seen.
 */
#include "recorder/FormAudioRecorderMain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QShowEvent>
#include <QSlider>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "dialogs/About.h"
#include "dialogs/FontColor.h"
#include "dialogs/Help.h"
#include "dialogs/LevelMeter.h"
#include "dialogs/ListColors.h"
#include "dialogs/MainWindowParts.h"
#include "dialogs/PictureButton.h"
#include "recorder/FormRecorderBus.h"
#include "recorder/FormRecorderCommands.h"
#include "recorder/FormRecorderDialogParts.h"

namespace brimla::recorder {

using dialogs::TPictureButton;

namespace {

constexpr const char* kHelpProgram = "recorder";
constexpr int kRowHeight = 19;

// Sets a slider's range and position without running its handler.
void ShowSlider(QSlider* Slider, int Min, int Max, int Position) {
  // The block must stand before setRange too: a new range can move the old value and so emit
  // valueChanged by itself.
  const QSignalBlocker block(Slider);
  Slider->setRange(Min, Max);
  Slider->setValue(Position);
}

} // namespace

// Red sits in the lowest byte, then green, then blue; the top byte is ignored. 0x00FF8000 gives
// red 0, green 128, blue 255.
QColor ColorFromStore(uint32_t Value) {
  return QColor(Value & 0xFF, (Value >> 8) & 0xFF, (Value >> 16) & 0xFF);
}

// The inverse of ColorFromStore. Alpha is dropped and the top byte stays 0: red 255, green 128,
// blue 0 becomes 255 + 128 * 256 = 33023, or 0x0080FF.
uint32_t ColorToStore(const QColor& Color) {
  return static_cast<uint32_t>(Color.red()) | (static_cast<uint32_t>(Color.green()) << 8) |
         (static_cast<uint32_t>(Color.blue()) << 16);
}

// --- Window ---------------------------------------------------------------------------

TFormAudioRecorderMainWindow::TFormAudioRecorderMainWindow(TRecorderDrivers Drivers,
                                                           QWidget* Parent)
    : QMainWindow(Parent), FRec(std::make_unique<TFormAudioRecorderMain>(std::move(Drivers))) {
  setObjectName("FormAudioRecorderMain");
  setWindowTitle(Q(FRec->Caption()));
  setWindowIcon(
      QIcon::fromTheme("brimla-audio-recorder",
                       dialogs::ThemeIcon("audio-input-microphone", QStyle::SP_MediaVolume)));
  setMinimumSize(kMinConstraintWidth, kMinConstraintHeight);
  BuildControls();
  BuildMenus();
  // This ends by showing the state, which touches menu actions as well as controls, so both Build
  // calls must have run.
  BindController();
  // FormCreate and closeEvent use FCommands without testing it, so it has to exist before either
  // can run.
  FCommands = new TRecorderCommands(this);
  WireTimers();
  // The design size, centred on the screen; the size rules raise the height.
  resize(kDesignWidth, kDesignHeight);
  if (QScreen* screen = QApplication::primaryScreen()) {
    QRect r = screen->availableGeometry();
    // rect().center() is half the window's size, so the difference is the top left corner. On a
    // free area of 1920 x 1080 at the origin, a window of 600 x 400 goes to 959 - 299 = 660 and
    // 539 - 199 = 340.
    move(r.center() - rect().center());
  }
}

TFormAudioRecorderMainWindow::~TFormAudioRecorderMainWindow() {
  FDisplayTimer.stop();
  FMeterTimer.stop();
  FStatusTimer.stop();
  // These callbacks capture the window. The controller is a member and is destroyed only after
  // this body, so they are cleared here to keep a late call from reaching widgets that are being
  // torn down.
  FRec->OnTrackStarted = nullptr;
  FRec->OnTrackFinished = nullptr;
  FRec->OnOverrun = nullptr;
  if (FRemote) {
    // Cleared before Stop, so that a command arriving while the remote side shuts down is no
    // longer passed on.
    FRemote->OnCommand = nullptr;
    FRemote->Stop();
  }
  FRec->OnShowGeneralOptions = nullptr;
  FRec->OnShowDevices = nullptr;
  FRec->OnChanged = nullptr;
  FRec->OnRowsChanged = nullptr;
  FRec->OnTimerEnabledChanged = nullptr;
  FRec->OnFontChanged = nullptr;
  FRec->OnRetryLater = nullptr;
}

// Stacks three bands from top to bottom: the track list, the meters with their counters, and the
// sliders with the modes and buttons. Values and most slider ranges are not set here; ShowState
// brings them from the controller.
void TFormAudioRecorderMainWindow::BuildControls() {
  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(4, 2, 4, 2);
  outer->setSpacing(3);

  // The track list fills what the controls below leave.
  PanelGrid = new QWidget(central);
  PanelGrid->setObjectName("PanelGrid");
  auto* gridBox = new QVBoxLayout(PanelGrid);
  gridBox->setContentsMargins(0, 0, 0, 0);
  Grid = new QTableWidget(0, 4, PanelGrid);
  Grid->setObjectName("Grid");
  QStringList headers;
  for (int c = 0; c < 4; ++c) {
    headers << TFormAudioRecorderMain::HeaderText(c);
  }
  Grid->setHorizontalHeaderLabels(headers);
  Grid->verticalHeader()->hide();
  Grid->verticalHeader()->setDefaultSectionSize(kRowHeight);
  Grid->verticalHeader()->setMinimumSectionSize(kRowHeight);
  Grid->horizontalHeader()->setFixedHeight(kRowHeight + 2);
  Grid->horizontalHeader()->setHighlightSections(false);
  Grid->horizontalHeader()->setMinimumSectionSize(10);
  // The user cannot drag the columns; resizeEvent sets their widths from the window's width.
  Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid->setSelectionMode(QAbstractItemView::SingleSelection);
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid->setShowGrid(true);
  Grid->setWordWrap(false);
  Grid->setMinimumHeight(3 * kRowHeight);
  // The table does not take ownership of a column's delegate, so each gets the grid as its parent
  // to be deleted with it.
  for (int c : {2, 3}) {
    Grid->setItemDelegateForColumn(c, new TCounterDelegate(Grid));
  }
  gridBox->addWidget(Grid);
  outer->addWidget(PanelGrid, 1);

  // Meters, lamp, Time and Size.
  PanelMeters = new QWidget(central);
  PanelMeters->setObjectName("PanelMeters");
  PanelMeters->setAutoFillBackground(true);
  auto* meters = new QHBoxLayout(PanelMeters);
  meters->setContentsMargins(4, 3, 4, 3);
  meters->setSpacing(6);
  auto* bars = new QGridLayout;
  bars->setSpacing(2);
  auto* l = new QLabel("L", PanelMeters);
  auto* r = new QLabel("R", PanelMeters);
  levelLeft = new dialogs::TLevelMeter(PanelMeters);
  levelLeft->setObjectName("levelLeft");
  levelRight = new dialogs::TLevelMeter(PanelMeters);
  levelRight->setObjectName("levelRight");
  bars->addWidget(l, 0, 0);
  bars->addWidget(levelLeft, 0, 1);
  bars->addWidget(r, 1, 0);
  bars->addWidget(levelRight, 1, 1);
  levelScale = new dialogs::TLevelScale(PanelMeters);
  levelScale->setObjectName("levelScale");
  bars->addWidget(levelScale, 2, 1);
  // Over the labels and both meters, shown only while there is no input.
  lblInputMessage = new TMeterMessage(PanelMeters);
  lblInputMessage->setObjectName("lblInputMessage");
  lblInputMessage->hide();
  // Shares the cells of rows 0 and 1 with the labels and meters. It lies on top because it was
  // created after them, so the order of creation matters.
  bars->addWidget(lblInputMessage, 0, 0, 2, 2);
  meters->addLayout(bars, 1);
  ledRecordOn = new TRecordLamp(PanelMeters);
  ledRecordOn->setObjectName("ledRecordOn");
  ledRecordOn->setToolTip("Recording");
  meters->addWidget(ledRecordOn);
  auto* counters = new QGridLayout;
  counters->setHorizontalSpacing(4);
  counters->setVerticalSpacing(0);
  // ShowState hides these labels while nothing is recorded. Keeping their space when hidden stops
  // the meters from changing width whenever a recording starts or ends.
  auto named = [](const char* Name, QLabel* w) {
    w->setObjectName(Name);
    QSizePolicy keep = w->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    w->setSizePolicy(keep);
    return w;
  };
  auto label = [&](const char* Name, const char* Text, QWidget* Parent) {
    return named(Name, new QLabel(Text, Parent));
  };
  lblTimeCaption = label("lblTimeCaption", "Time", PanelMeters);
  lblSizeCaption = label("lblSizeCaption", "Size", PanelMeters);
  lblTime = named("lblTime", new TCounterLabel("0:00:00:00", PanelMeters));
  lblSize = named("lblSize", new TCounterLabel("0", PanelMeters));
  lblTimeUnit = label("lblTimeUnit", "h:m:s.hs", PanelMeters);
  lblSizeUnit = label("lblSizeUnit", "kBytes", PanelMeters);
  lblTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblSize->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Fixed sizes: the counters change ten times a second, and a label whose
  // size may change lays the whole window out again at each new text.
  for (QLabel* w : {lblTime, lblSize}) {
    // The width is the larger of a full time with two spaces to spare and a size of ten digits.
    // ShowFont measures again once the chosen font is applied.
    const QFontMetrics m = w->fontMetrics();
    w->setFixedSize(
        std::max(m.horizontalAdvance("0:00:00:00  "), m.horizontalAdvance("9999999999")),
        w->sizeHint().height());
  }
  counters->addWidget(lblTimeCaption, 0, 0);
  counters->addWidget(lblTime, 0, 1);
  counters->addWidget(lblTimeUnit, 0, 2);
  counters->addWidget(lblSizeCaption, 1, 0);
  counters->addWidget(lblSize, 1, 1);
  counters->addWidget(lblSizeUnit, 1, 2);
  meters->addLayout(counters);
  outer->addWidget(PanelMeters);

  // Sliders on the left; modes, presets and the picture buttons on the right.
  auto* controls = new QHBoxLayout;
  controls->setSpacing(8);
  auto* sliders = new QGridLayout;
  sliders->setHorizontalSpacing(6);
  sliders->setVerticalSpacing(0);
  int row = 0;
  // Adds one row of caption, slider and value label, and moves row on for the next call, so the
  // order of the calls is the order on screen. Value is a reference to the member that receives
  // the new label. The label's minimum width leaves room for "0000 ms", so the slider does not
  // shift as the digits change.
  auto slider = [&](const char* Name, const char* Caption, QLabel*& Value, const char* ValueName) {
    auto* caption = new QLabel(Caption, central);
    auto* s = new QSlider(Qt::Horizontal, central);
    s->setObjectName(Name);
    s->setMinimumWidth(90);
    Value = new QLabel(central);
    Value->setObjectName(ValueName);
    Value->setMinimumWidth(Value->fontMetrics().horizontalAdvance("0000 ms"));
    Value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    caption->setBuddy(s);
    sliders->addWidget(caption, row, 0);
    sliders->addWidget(s, row, 1);
    sliders->addWidget(Value, row, 2);
    ++row;
    return s;
  };
  NoiseGate = slider("NoiseGate", "Noise Gate", lblNoiseGateStr, "lblNoiseGateStr");
  // This slider counts logarithmic steps, not levels, so its range is fixed here; ShowState
  // converts the controller's level to a step.
  NoiseGate->setRange(0, kLogSliderSteps);
  lblNoiseGateDb = new QLabel(central);
  lblNoiseGateDb->setObjectName("lblNoiseGateDb");
  lblNoiseGateDb->setMinimumWidth(lblNoiseGateDb->fontMetrics().horizontalAdvance("-00 dB"));
  lblNoiseGateDb->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblNoiseGateDb->setToolTip("The Noise Gate as the peak of a steady tone, in dBFS");
  // The slider call has already moved row on, from 0 to 1, so row - 1 puts the dB label beside the
  // noise gate. This has to come before the next slider is added.
  sliders->addWidget(lblNoiseGateDb, row - 1, 3);
  WhideGate = slider("WhideGate", "Time Gate", lblWhideGateStr, "lblWhideGateStr");
  MinSec = slider("MinSec", "Min Track Length", lblMinSecStr, "lblMinSecStr");
  MaxMin = slider("MaxMin", "Max Track Length", lblMaxMinStr, "lblMaxMinStr");
  Volume = slider("Volume", "Volume", lblVolume, "lblVolume");
  NoiseGate->setToolTip("The level under which the input counts as silence");
  WhideGate->setToolTip("How long the input must stay under the noise gate to count as a pause");
  MinSec->setToolTip("No track is split before it is this long");
  MaxMin->setToolTip("With Allow Max, tracks longer than this continue in a new file");
  Volume->setToolTip("Scales the recorded samples; 100 % leaves them unchanged");
  sliders->setColumnStretch(1, 1);
  controls->addLayout(sliders, 1);

  auto* right = new QVBoxLayout;
  right->setSpacing(2);
  auto* modes = new QGridLayout;
  modes->setVerticalSpacing(0);
  auto check = [&](const char* Name, const char* Caption, const char* Hint) {
    auto* c = new QCheckBox(Caption, central);
    c->setObjectName(Name);
    c->setToolTip(Hint);
    return c;
  };
  cbAutoStart = check("cbAutoStart", "Auto Start", "Wait for sound; leave pauses out");
  cbAutoTrack = check("cbAutoTrack", "Auto Track", "Start a new track at every pause");
  cbAllowMute = check("cbAllowMute", "Allow Mute", "Write silence under the noise gate");
  cbAllowMaxRec = check("cbAllowMaxRec", "Allow Max", "Split tracks at the max track length");
  modes->addWidget(cbAutoStart, 0, 0);
  modes->addWidget(cbAutoTrack, 0, 1);
  modes->addWidget(cbAllowMute, 1, 0);
  modes->addWidget(cbAllowMaxRec, 1, 1);
  lblMute = new QLabel("Mute", central);
  lblMute->setObjectName("lblMute");
  lblMute->setStyleSheet("color: red; font-weight: bold;");
  // Like the counters, this label keeps its place while hidden, so the modes do not move when it
  // appears.
  QSizePolicy keep = lblMute->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  lblMute->setSizePolicy(keep);
  lblMute->hide();
  modes->addWidget(lblMute, 1, 2);
  right->addLayout(modes);

  auto* presets = new QHBoxLayout;
  presets->setSpacing(2);
  cbAutoTrackName = new QComboBox(central);
  cbAutoTrackName->setObjectName("cbAutoTrackName");
  cbAutoTrackName->setEditable(true);
  // Enter in the edit field adds nothing to the list; the list shows the names the controller
  // holds, refilled by ShowState.
  cbAutoTrackName->setInsertPolicy(QComboBox::NoInsert);
  cbAutoTrackName->setToolTip("Named settings of the four gate sliders");
  // The width follows the eight characters asked for below and not the longest name, so a long
  // preset name cannot widen the window.
  cbAutoTrackName->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cbAutoTrackName->setMinimumContentsLength(8);
  pbAutoRackName = new TPictureButton("", "document-save", QStyle::SP_DialogSaveButton,
                                      "Keep the gate sliders under this name", central);
  pbAutoRackName->setObjectName("pbAutoRackName");
  presets->addWidget(cbAutoTrackName, 1);
  presets->addWidget(pbAutoRackName);
  right->addLayout(presets);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(2);
  auto button = [&](const char* Name, const char* Icon, QStyle::StandardPixmap Fb,
                    const char* Hint) {
    auto* b = new TPictureButton("", Icon, Fb, Hint, central);
    b->setObjectName(Name);
    b->setIconSize(QSize(20, 20));
    buttons->addWidget(b);
    return b;
  };
  sbPrevious = button("sbPrevious", "media-skip-backward", QStyle::SP_MediaSkipBackward,
                      "This button plays the previous track in the track list.");
  sbPlay = button("sbPlay", "media-playback-start", QStyle::SP_MediaPlay,
                  "This button plays the selected track in the track list.");
  sbNext = button("sbNext", "media-skip-forward", QStyle::SP_MediaSkipForward,
                  "This button plays the next track in the track list.");
  sbRecord = button("sbRecord", "media-record", QStyle::SP_DialogNoButton,
                    "This button records the selectef track in the track list.");
  sbStop = button("sbStop", "media-playback-stop", QStyle::SP_MediaStop,
                  "This button stops recording or playing.");
  sbEject = button("sbEject", "media-eject", QStyle::SP_FileDialogDetailedView,
                   "This button opens the general options: output folder, format and limits.");
  buttons->addStretch(1);
  right->addLayout(buttons);
  controls->addLayout(right);
  outer->addLayout(controls);
  setCentralWidget(central);
  BuildStatusBar();
  BuildToolBar();
  // Comes last, when the controls, the status bar and the tool bar have all been built.
  ConnectControls();
}

void TFormAudioRecorderMainWindow::BindController() {
  TFormAudioRecorderMain& rec = *FRec;
  // A display tick changes only the counters, the lamp and the overruns:
  // it shows just those (ten times a second), or nothing while unseen.
  // The status timer's tick (the disk's time left once a second, the
  // overruns) changes only the status bar.
  rec.OnChanged = [this] {
    // With neither flag set the change did not come from a tick, and it gets a full ShowState even
    // while the window is unseen. A tick while unseen only sets FStale, and SeenChanged catches up
    // later.
    if (!FTicking && !FStatusTicking) {
      ShowState();
    } else if (!Seen()) {
      FStale = true;
    } else if (FTicking) {
      ShowTick();
    } else {
      ShowStatusBar();
    }
  };
  rec.OnRowsChanged = [this] {
    if (FTicking) {
      // The or keeps an FStale that an earlier tick has set; SeenChanged clears it when it
      // redraws.
      FStale = FStale || !Seen();
      return; // ShowTick shows the current row's counters
    }
    ShowRows();
  };
  rec.OnFontChanged = [this] { ShowFont(); };
  rec.OnRetryLater = [this](int Ms) {
    // With the window as the timer's context, a retry still pending when the window is destroyed
    // is dropped instead of running on a dead object.
    QTimer::singleShot(Ms, this, [this] { FRec->RetryLiveInput(); });
  };
  // The flag passed in is ignored, because whether a timer may run also depends on the window
  // being seen; RunFrameTimers asks the controller itself.
  rec.OnTimerEnabledChanged = [this](bool) { RunFrameTimers(); };
  // The options and devices dialogs come with their own windows; until
  // then these commands leave everything as it is.
  rec.OnShowGeneralOptions = [] { return false; };
  rec.OnShowDevices = [] { return false; };
  // Gives the widgets the controller's first values; FormCreate shows all three again after the
  // controller has started.
  ShowState();
  ShowRows();
  ShowFont();
}

// The second stage of starting, after the constructor. The controller comes first and the commands
// after it; the disk is looked at before the state is shown, so the first status bar can already
// include it. FStarted is set last but one because RunFrameTimers keeps every timer off without
// it, even if the window is already visible.
void TFormAudioRecorderMainWindow::FormCreate() {
  FRec->FormCreate();
  FCommands->Start();
  FRec->DiskTick();
  ShowState();
  ShowRows();
  ShowFont();
  FStarted = true;
  RunFrameTimers();
}

// --- Showing the controller's state ---------------------------------------------------

void TFormAudioRecorderMainWindow::ShowState() {
  const TFormAudioRecorderMain& rec = *FRec;
  // Marks the changes below as a redraw and not the user's doing: the check boxes and the preset
  // box are set with their signals on, while ShowSlider blocks its own. A return added further
  // down would have to clear it first.
  FShowing = true;
  ShowSlider(NoiseGate, 0, kLogSliderSteps,
             LogValueToSlider(rec.NoiseGate.Position, rec.NoiseGate.Min, rec.NoiseGate.Max));
  // The status bar's message follows the noise floor text. Once that text is empty, whatever
  // message stands there is cleared, so one set elsewhere lasts only until the next ShowState.
  if (!rec.NoiseFloorText.empty()) {
    statusBar()->showMessage(Q(rec.NoiseFloorText));
  } else if (!statusBar()->currentMessage().isEmpty()) {
    statusBar()->clearMessage();
  }
  lblNoiseGateStr->setText(QString::number(rec.NoiseGate.Position));
  // The figure depends on the time gate as well as the noise gate, so it has to be renewed when
  // either slider moves.
  lblNoiseGateDb->setText(
      QString::asprintf("%.0f dB", GateDb(rec.NoiseGate.Position, rec.WhideGate.Position)));
  ShowSlider(WhideGate, rec.WhideGate.Min, rec.WhideGate.Max, rec.WhideGate.Position);
  ShowSlider(MinSec, rec.MinSec.Min, rec.MinSec.Max, rec.MinSec.Position);
  ShowSlider(MaxMin, rec.MaxMin.Min, rec.MaxMin.Max, rec.MaxMin.Position);
  ShowSlider(Volume, rec.Volume.Min, rec.Volume.Max, rec.Volume.Position);
  lblWhideGateStr->setText(Q(rec.lblWhideGateStr));
  lblMinSecStr->setText(Q(rec.lblMinSecStr));
  lblMaxMinStr->setText(Q(rec.lblMaxMinStr));
  lblVolume->setText(Q(rec.lblVolume));

  cbAutoStart->setChecked(rec.cbAutoStart);
  cbAutoTrack->setChecked(rec.cbAutoTrack);
  cbAllowMaxRec->setChecked(rec.cbAllowMaxRec);
  cbAllowMute->setChecked(rec.cbAllowMute);
  cbAllowMute->setEnabled(rec.cbAllowMuteEnabled);
  cbAllowMute->setVisible(rec.cbAllowMuteEnabled);
  lblMute->setVisible(rec.lblMuteVisible);

  QStringList names;
  for (const std::string& n : rec.cbAutoTrackNameItems) {
    names << Q(n);
  }
  QStringList shown;
  for (int i = 0; i < cbAutoTrackName->count(); ++i) {
    shown << cbAutoTrackName->itemText(i);
  }
  // The list is rebuilt only if the names differ, since clear would also wipe the text being
  // edited.
  if (names != shown) {
    cbAutoTrackName->clear();
    cbAutoTrackName->addItems(names);
  }
  // Filling an empty box puts its first name in the edit field, so the text is put right after the
  // list. It is left alone when equal, which keeps the user's cursor where it is.
  if (cbAutoTrackName->currentText() != Q(rec.cbAutoTrackNameText)) {
    cbAutoTrackName->setEditText(Q(rec.cbAutoTrackNameText));
  }

  // While recording: the lamp, Time and Size show; the commands that would
  // change the recording's set-up are off.
  const bool recording = rec.RecordingView;
  // Disabling a menu's own action greys out the whole submenu, so its entries need no handling one
  // by one.
  for (QAction* a :
       {mnMP3->menuAction(), mnSession->menuAction(), miAudioSourceData, miGeneralOptions,
        miInputDevice, miDisableTimeCounters, miFilters, miFont, miTrackNames, sbNew, sbFont}) {
    a->setEnabled(!recording);
  }
  sbEject->setEnabled(!recording);
  ledRecordOn->setVisible(recording);
  // Two separate states: the lamp is present for the whole recording, while lit or dark comes from
  // the controller and is renewed by ShowTick as well.
  ledRecordOn->SetLit(rec.ledRecordOnVisible);
  for (QLabel* w : {lblTimeCaption, lblSizeCaption, lblTimeUnit, lblSizeUnit, lblTime, lblSize}) {
    w->setVisible(recording);
  }
  lblTime->setText(Q(rec.lblTime));
  lblSize->setText(Q(rec.lblSize));
  Grid->setEnabled(rec.GridEnabled);
  miDisableTimeCounters->setChecked(rec.miDisableTimeCounters);

  ShowStatusBar();

  const QString message = Q(rec.InputMessage);
  levelLeft->SetMessage(message);
  // Both meters get a message or neither does. The right one's is a single blank, so the words are
  // not given out a second time.
  levelRight->SetMessage(message.isEmpty() ? QString() : QString(" "));
  lblInputMessage->SetText(message);
  lblInputMessage->setVisible(!message.isEmpty());
  FShowing = false;
}

// Brings the grid in line with the controller's tracks, writing only cells that differ so that
// unchanged ones are not repainted. Grid rows count from 0 and the controller's from 1: grid row 2
// is Cell(c, 3), and rec.Row 3 selects it.
void TFormAudioRecorderMainWindow::ShowRows() {
  const TFormAudioRecorderMain& rec = *FRec;
  FShowing = true;
  const int rows = static_cast<int>(rec.Tracks.size());
  if (Grid->rowCount() != rows) {
    // Shrinking deletes the items of the rows that go; growing adds rows without items, which is
    // why an item may be null below.
    Grid->setRowCount(rows);
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 4; ++c) {
      const QString text = Q(rec.Cell(c, r + 1));
      QTableWidgetItem* it = Grid->item(r, c);
      if (!it) {
        it = new QTableWidgetItem(text);
        // Column 1 keeps the default left alignment; the other three are set flush right.
        if (c != 1) {
          it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
        // From here on the grid owns the item.
        Grid->setItem(r, c, it);
      } else if (it->text() != text) {
        it->setText(text);
      }
      // A trailing track of silence only: kept, shown greyed.
      const bool silent = rec.Tracks[static_cast<size_t>(r)].Silent;
      // UserRole remembers how the item was last styled. A new item has no such data, which reads
      // as false, so a track with sound needs no styling at first. If a track stops being silent,
      // the empty brush and empty tooltip bring back the defaults.
      if (it->data(Qt::UserRole).toBool() != silent) {
        it->setData(Qt::UserRole, silent);
        it->setForeground(silent ? QBrush(Qt::gray) : QBrush());
        it->setToolTip(silent ? "Only silence: the gate found no sound in this track" : QString());
      }
    }
  }
  const int current = rec.Row - 1;
  // A row outside the list leaves the selection alone. The list scrolls only when the current row
  // has changed, so a refresh does not pull it away from where the user has scrolled.
  if (current >= 0 && current < rows && Grid->currentRow() != current) {
    Grid->setCurrentCell(current, 1);
    Grid->scrollToItem(Grid->item(current, 0));
  }
  FShowing = false;
}

void TFormAudioRecorderMainWindow::ShowTick() {
  const TFormAudioRecorderMain& rec = *FRec;
  FShowing = true;
  const int r = rec.Row - 1;
  // Both counts are tested because ticks do not run ShowRows: the controller's tracks and the
  // grid's rows can differ in number at this point.
  if (r >= 0 && r < Grid->rowCount() && r < static_cast<int>(rec.Tracks.size())) {
    for (int c : {2, 3}) {
      QTableWidgetItem* it = Grid->item(r, c);
      const QString text = Q(rec.Cell(c, r + 1));
      if (it && it->text() != text) {
        it->setText(text);
      }
    }
  }
  ledRecordOn->SetLit(rec.ledRecordOnVisible);
  lblTime->setText(Q(rec.lblTime));
  lblSize->setText(Q(rec.lblSize));
  // The label still holds the text last shown, so it serves as the old value; the status bar is
  // redrawn only if the overruns have changed.
  if (lblOverruns->text() != Q(rec.OverrunText())) {
    ShowStatusBar();
  }
  FShowing = false;
}

void TFormAudioRecorderMainWindow::ShowFont() {
  const TFormAudioRecorderMain& rec = *FRec;
  // Starts from the grid's present font, so an empty name, or a size of 0 further down, keeps what
  // is already in use.
  QFont f = Grid->font();
  if (!rec.GridFont.Name.empty()) {
    f.setFamily(Q(rec.GridFont.Name));
  }
  f.setBold(rec.GridFont.Bold);
  f.setItalic(rec.GridFont.Italic);
  f.setUnderline(rec.GridFont.Underline);
  f.setStrikeOut(rec.GridFont.StrikeOut);
  const QColor text = ColorFromStore(rec.Colors.FontColor);
  const QColor back = ColorFromStore(rec.Colors.Background);
  // The grid takes the size too; the other controls keep their own.
  QFont gridFont = f;
  if (rec.GridFont.Size > 0) {
    gridFont.setPointSize(rec.GridFont.Size);
  }
  dialogs::ApplyListColors(Grid, gridFont, text, back);
  // The header keeps the grid's lime fixed colour on black.
  Grid->horizontalHeader()->setStyleSheet(
      QString("QHeaderView::section { color: %1; background: %2; border: 1px solid %1; "
              "padding: 0 2px; }")
          .arg(text.name(), back.name()));
  // A factor of 200 halves the brightness, so the lines are dimmer than the text: pure green at
  // 255 gives lines at about 127.
  Grid->setStyleSheet(QString("QTableWidget { gridline-color: %1; }").arg(text.darker(200).name()));
  // Starts from the preset box's own font to keep its size, and takes over only family, bold and
  // italic; underline and strike-out stay with the grid.
  QFont small = cbAutoTrackName->font();
  small.setFamily(f.family());
  small.setBold(f.bold());
  small.setItalic(f.italic());
  dialogs::ApplyListColors(cbAutoTrackName, small, text, back);
  dialogs::ApplyListColors(PanelGrid, small, text, back);
  const QColor meterBack = ColorFromStore(rec.Colors.MeterBackground);
  dialogs::ApplyListColors(PanelMeters, small, text, meterBack);
  for (QLabel* w : {lblTime, lblSize}) {
    // The font must be in place before the size is taken, because the width and height below are
    // measured with it.
    dialogs::ApplyListColors(w, small, text, meterBack);
    // Of fixed size: a label whose size can change lays the whole panel out
    // again at each new text, ten times a second while recording.
    w->setFixedSize(w->fontMetrics().horizontalAdvance("0:00:00:00  "), w->sizeHint().height());
  }
  const QColor bar = ColorFromStore(rec.Colors.MeterBar);
  levelLeft->SetColors(bar, meterBack);
  levelRight->SetColors(bar, meterBack);
  lblInputMessage->SetColors(bar, meterBack);
}

void TFormAudioRecorderMainWindow::ShowMeters(int ElapsedMs) {
  // Runs with every meter frame, so the noise floor's progress depends on this call and not on a
  // timer of its own.
  FRec->NoiseFloorPoll();
  // Read once per frame, so both channels and their gate states come from the same snapshot.
  const TLevelSnapshot snap = FRec->Levels.Read();
  dialogs::TLevelMeter* meters[2] = {levelLeft, levelRight};
  for (int i = 0; i < 2; ++i) {
    // A clipped channel is fed as full scale, 1.0, whatever its peak says. With a peak of 0.98 and
    // Clip set, the meter gets 1.0.
    meters[i]->Feed(snap.Clip[i] ? 1.0 : snap.Peak[i], ElapsedMs);
    // The threshold comes from both gate settings and is the same for the two channels; whether
    // the gate is open or not is passed for each channel.
    meters[i]->SetGate(GateAmplitude(FRec->NoiseGate.Position, FRec->WhideGate.Position),
                       snap.Gate[i]);
  }
}

// --- Commands ------------------------------------------------------------------------------

void TFormAudioRecorderMainWindow::miFontClick() {
  TFormAudioRecorderMain& rec = *FRec;
  QFont f = Grid->font();
  dialogs::TFormFontColor dialog(this);
  dialog.SetChoice(
      {f, ColorFromStore(rec.Colors.FontColor), ColorFromStore(rec.Colors.Background)});
  if (!dialog.Execute()) {
    // Cancel leaves here before the controller or the grid has been changed.
    return;
  }
  const dialogs::TFontChoice choice = dialog.Choice();
  // Starts as a copy of the present font, so anything the dialog does not set is kept.
  TViewFont font = rec.GridFont;
  font.Name = S(choice.Font.family());
  font.Bold = choice.Font.bold();
  font.Italic = choice.Font.italic();
  font.Underline = choice.Font.underline();
  font.StrikeOut = choice.Font.strikeOut();
  // A font whose size is given in pixels reports -1 points; the former size then stays.
  if (choice.Font.pointSize() > 0) {
    font.Size = choice.Font.pointSize();
  }
  font.Color = ColorToStore(choice.Color);
  rec.GridFont = font;
  rec.ApplyViewFont(font, ColorToStore(choice.Background));
  ShowFont();
}

void TFormAudioRecorderMainWindow::miIndexClick() {
  dialogs::OpenHelpTopic("::/welcome.htm", kHelpProgram);
}

// Chooses the page by keyboard focus, not by the mouse. With no focus, or focus on anything not
// listed, the welcome page opens.
void TFormAudioRecorderMainWindow::ContextHelp() {
  QWidget* focus = QApplication::focusWidget();
  const char* page = "welcome.htm";
  auto inside = [focus](QWidget* Area) {
    // Descendants count too, because focus often rests on an inner widget. The edit field inside
    // cbAutoTrackName, for example, leads to sliders.htm.
    return focus && (focus == Area || Area->isAncestorOf(focus));
  };
  if (inside(Grid)) {
    page = "tracklist.htm";
  } else if (inside(PanelMeters)) {
    page = "meters.htm";
  } else {
    for (QWidget* w : std::initializer_list<QWidget*>{
             NoiseGate, WhideGate, MinSec, MaxMin, Volume, cbAllowMute, cbAutoTrack, cbAutoStart,
             cbAllowMaxRec, cbAutoTrackName, pbAutoRackName}) {
      if (inside(w)) {
        page = "sliders.htm";
      }
    }
    for (QWidget* w : {sbPrevious, sbPlay, sbNext, sbRecord, sbStop, sbEject}) {
      if (inside(w)) {
        page = "menus.htm";
      }
    }
  }
  dialogs::OpenHelpTopic(std::string("::/") + page, kHelpProgram);
}

void TFormAudioRecorderMainWindow::miAboutClick() {
  dialogs::TFormAbout about("Brimla Audio Recorder", "Release 1.0, Linux Edition", this);
  about.Execute();
}

// --- Window events -------------------------------------------------------------------------

void TFormAudioRecorderMainWindow::closeEvent(QCloseEvent* Event) {
  if (!FClosed) {
    // Set before anything is stopped, so that a change of visibility during closing cannot start
    // the timers again, and a second close event does not close the controller twice.
    FClosed = true;
    FDisplayTimer.stop();
    FMeterTimer.stop();
    FStatusTimer.stop();
    if (FRemote) {
      FRemote->Stop();
    }
    // By now the timers and the remote side are stopped, so neither can call into the controller
    // while it closes. The commands close before the controller does.
    FCommands->Close();
    FRec->FormClose();
  }
  Event->accept();
}

// The native window exists only once it has been created, so its handle may be null. Exposure adds
// what isVisible does not tell: a widget can count as visible while none of it is on screen.
bool TFormAudioRecorderMainWindow::Seen() const {
  const QWindow* w = windowHandle();
  return isVisible() && !isMinimized() && w && w->isExposed();
}

void TFormAudioRecorderMainWindow::SeenChanged() {
  if (FClosed) {
    return;
  }
  FRec->SetWatched(Seen());
  // Applies only when the window comes back into view with the display timer at rest. The extra
  // tick spares the user old counters until the timer first fires.
  if (Seen() && FRec->TimerEnabled() && !FDisplayTimer.isActive()) {
    FRec->TimerTimer(); // the counters as they stand, then on the timer
  }
  RunFrameTimers();
  // Catches up on ticks that were only noted. The flag is cleared first, so a tick noted during
  // the redraw is not lost.
  if (Seen() && FStale) {
    FStale = false;
    ShowRows();
    ShowState();
  }
}

void TFormAudioRecorderMainWindow::RunFrameTimers() {
  // No repaint and no meter work for a window nobody sees: the levels gather
  // in the feed meanwhile, and the Time and Size counters wait too (the
  // row's texts are finished when its track ends). Otherwise one clock for
  // all that moves: the display tick while it runs, which takes the meters'
  // frame with it, else the meter timer alone. Either does the status's
  // work too, which has a timer of its own only while the window is unseen.
  const bool on = FStarted && !FClosed;
  const bool seen = on && Seen();
  const bool ticks = seen && FRec->TimerEnabled();
  // At most one of these three conditions holds. Seen with the controller's timer enabled runs the
  // display timer, seen without it the meter timer, and unseen the status timer; before FormCreate
  // or after closing, all three are off.
  RunTimer(FDisplayTimer, ticks);
  RunTimer(FMeterTimer, seen && !ticks);
  RunTimer(FStatusTimer, on && !seen);
}

void TFormAudioRecorderMainWindow::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  // Exposure (mapped, minimised, unmapped by another program) is told to
  // the native window only.
  if (QWindow* w = windowHandle(); w && w != FWatched) {
    // The widget can be given another native window, so the filter is moved from the old one to
    // the new.
    if (FWatched) {
      FWatched->removeEventFilter(this);
    }
    FWatched = w;
    w->installEventFilter(this);
  }
  SeenChanged();
}

bool TFormAudioRecorderMainWindow::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FWatched && (Event->type() == QEvent::Expose || Event->type() == QEvent::Hide ||
                              Event->type() == QEvent::WindowStateChange)) {
    // After the window has handled it: exposure is known then.
    QTimer::singleShot(0, this, [this] { SeenChanged(); });
  }
  // The filter only listens: the event goes on to the window as usual.
  return QMainWindow::eventFilter(Watched, Event);
}

void TFormAudioRecorderMainWindow::resizeEvent(QResizeEvent* Event) {
  QMainWindow::resizeEvent(Event);
  int w = width(), h = height();
  // Adjusts w and h in place to a size the rules allow.
  TFormAudioRecorderMain::ConstrainSize(w, h);
  if (w != width() || h != height()) {
    // Causes another resizeEvent with the corrected size, and that one sets the columns and
    // panels; hence the return. This comes to rest only as long as ConstrainSize leaves a size it
    // has produced unchanged.
    resize(w, h);
    return;
  }
  int widths[4];
  TFormAudioRecorderMain::ColumnWidths(w, widths);
  for (int c = 0; c < 4; ++c) {
    Grid->setColumnWidth(c, widths[c]);
  }
  LayoutPanels();
}

} // namespace brimla::recorder
