/*
 * Builds the scheduled-recording dialog and keeps its widgets in step with the timer model it
 * owns. Picker edits go to the model as a day number and a fraction of a day; a change in the
 * model comes back through OnChanged, and ShowState then writes the model's values to the widgets.
 * FShowing is set during that write, so the signals it sets off are not taken for user input.
 * FTicking marks changes made by the schedule's own tick, which a hidden window does not draw.
 */
#include "recorder/FormAudioTimer.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "dialogs/PictureButton.h"
#include "recorder/AudioRecorderMain.h"
#include "recorder/FormRecorderDialogParts.h"

namespace brimla::recorder {

namespace {

// Day numbers and Qt's dates and times.
const QDate kDayZero(1899, 12, 30);

// The whole part of a day number counts days from kDayZero: 45000.75 gives 45000, which is
// 2023-03-15. The time part is dropped.
QDate DateOf(double Day) {
  return kDayZero.addDays(static_cast<qint64>(std::floor(Day)));
}
double DayOf(const QDate& D) {
  return static_cast<double>(kDayZero.daysTo(D));
}
// Takes the fraction of the day to whole seconds: 45000.75 leaves 0.75, which is 18:00:00.
QTime TimeOf(double Day) {
  const TDateTimeParts p = DecodeDateTime(Day - std::floor(Day));
  return QTime(p.Hour, p.Minute, p.Second);
}
double FractionOf(const QTime& T) {
  return EncodeTime(T.hour(), T.minute(), T.second());
}

// A date or time picker that takes typed digits at once, as pickers do on
// the desktop the program comes from: the field under the cursor is
// selected, so a digit replaces it instead of being refused as a third
// digit, and a field typed full moves on to the next one.
template <class Base>
class TTypedPicker : public Base {
public:
  using Base::Base;

protected:
  // The base class goes first, since its own focus handling may set a selection that would replace
  // this one.
  void focusInEvent(QFocusEvent* E) override {
    Base::focusInEvent(E);
    SelectField();
  }
  void mouseReleaseEvent(QMouseEvent* E) override {
    Base::mouseReleaseEvent(E);
    SelectField();
  }
  // Counts the digits typed into the current field and moves on once it is full. Typing 1 then 4
  // in the hours brings FTyped to 2, and the minutes are selected. A key that is no digit ends the
  // count.
  void keyPressEvent(QKeyEvent* E) override {
    const bool digit = E->text().size() == 1 && E->text()[0].isDigit();
    if (!digit) {
      FTyped = 0;
      Base::keyPressEvent(E);
      if (E->key() == Qt::Key_Left || E->key() == Qt::Key_Right || E->key() == Qt::Key_Tab) {
        SelectField();
      }
      return;
    }
    if (FTyped == 0) {
      SelectField();
    }
    // Both are read before the base class handles the key, which can change the field's text and
    // move to another section.
    const int width = static_cast<int>(this->sectionText(this->currentSection()).size());
    const int section = this->currentSectionIndex();
    Base::keyPressEvent(E);
    if (this->currentSectionIndex() != section) {
      SelectField(); // the editor moved on by itself: the field could take no more
      return;
    }
    // A field shown one character wide still takes two digits before the move. In the last field
    // there is nowhere to go, so it is selected again and the next digit starts it over.
    if (++FTyped >= std::max(2, width)) {
      FTyped = 0;
      if (this->currentSectionIndex() + 1 < this->sectionCount()) {
        this->setCurrentSectionIndex(this->currentSectionIndex() + 1);
      }
      SelectField();
    }
  }

private:
  void SelectField() {
    FTyped = 0;
    this->setSelectedSection(this->currentSection());
  }
  // Digits typed since the field was last selected; at 0 the next digit replaces the whole field.
  int FTyped = 0;
};

} // namespace

// Creates the widgets, connects them, and fills them last: ShowState touches nearly all of them,
// so it cannot run before they exist. The widgets belong to the dialog through their Qt parent.
TFormAudioTimer::TFormAudioTimer(TFormAudioRecorderMain* Main, QWidget* Parent)
    : QDialog(Parent), FModel(Main) {
  setObjectName("FormAudioTimer");
  setWindowTitle(kTimerCaption);
  setModal(false);
  auto* lay = new QVBoxLayout(this);
  auto* g = new QGridLayout;
  auto toggle = [this] { FModel.cbTimerOnClick(); };
  auto* title = new TClickLabel("Timer Recording", toggle, this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  g->addWidget(title, 0, 0, 1, 3);
  g->addWidget(new TClickLabel("Date", toggle, this), 1, 1);
  g->addWidget(new TClickLabel("Time", toggle, this), 1, 2);
  // The range keeps the day numbers that DayOf returns for these pickers between 0 and
  // kLastDayNumber.
  const QDate first = kDayZero, last = kDayZero.addDays(static_cast<qint64>(kLastDayNumber));
  auto date = [&](const char* Name) {
    QDateEdit* d = new TTypedPicker<QDateEdit>(this);
    d->setObjectName(Name);
    d->setCalendarPopup(true);
    d->setDateRange(first, last);
    d->setDisplayFormat("yyyy-MM-dd");
    return d;
  };
  auto time = [this](const char* Name) {
    QTimeEdit* t = new TTypedPicker<QTimeEdit>(this);
    t->setObjectName(Name);
    t->setDisplayFormat("HH:mm:ss");
    return t;
  };
  dtpStartDate = date("dtpStartDate");
  dtpStopDate = date("dtpStopDate");
  dtpStartTime = time("dtpStartTime");
  dtpStopTime = time("dtpStopTime");
  lblCurrentDateTime = new QLabel(this);
  lblStartTime = new QLabel(this);
  lblStopTime = new QLabel(this);
  lblCurrentDateTime->setObjectName("lblCurrentDateTime");
  lblStartTime->setObjectName("lblStartTime");
  lblStopTime->setObjectName("lblStopTime");
  for (QLabel* l : {lblCurrentDateTime, lblStartTime, lblStopTime}) {
    l->setMinimumWidth(150);
  }
  g->addWidget(new TClickLabel("Start", toggle, this), 2, 0);
  g->addWidget(dtpStartDate, 2, 1);
  g->addWidget(dtpStartTime, 2, 2);
  g->addWidget(lblStartTime, 2, 3);
  g->addWidget(new TClickLabel("Stop", toggle, this), 3, 0);
  g->addWidget(dtpStopDate, 3, 1);
  g->addWidget(dtpStopTime, 3, 2);
  g->addWidget(lblStopTime, 3, 3);
  g->addWidget(new TClickLabel("Now", toggle, this), 4, 0);
  g->addWidget(lblCurrentDateTime, 4, 3);
  lay->addLayout(g);

  cbTimerOn = new QCheckBox(this);
  cbTimerOn->setObjectName("cbTimerOn");
  lay->addWidget(cbTimerOn);
  auto* formats = new QGridLayout;
  rbEUDateFormat = new QRadioButton(this);
  rbUSDateFormat = new QRadioButton(this);
  rbEUDateFormat->setObjectName("rbEUDateFormat");
  rbUSDateFormat->setObjectName("rbUSDateFormat");
  formats->addWidget(rbEUDateFormat, 0, 0);
  // A click on the label of the format already chosen changes nothing, because Qt does not let the
  // checked button of an auto-exclusive group be unchecked.
  formats->addWidget(new TClickLabel(
                         "YYYY-MM-DD HH:MM:SS",
                         [this] { rbEUDateFormat->setChecked(!rbEUDateFormat->isChecked()); },
                         this),
                     0, 1);
  formats->addWidget(rbUSDateFormat, 1, 0);
  formats->addWidget(new TClickLabel(
                         "MM/DD/YYYY HH:MM:SS",
                         [this] { rbUSDateFormat->setChecked(!rbUSDateFormat->isChecked()); },
                         this),
                     1, 1);
  formats->setColumnStretch(1, 1);
  lay->addLayout(formats);

  auto* buttons = new QHBoxLayout;
  auto* pbRecord = new dialogs::TPictureButton("Record", "media-record", QStyle::SP_DialogYesButton,
                                               "Start recording now", this);
  pbRecord->setObjectName("pbRecord");
  auto* pbStop = new dialogs::TPictureButton("Stop", "media-playback-stop", QStyle::SP_MediaStop,
                                             "Stop the recording and switch the timer off", this);
  pbStop->setObjectName("pbStop");
  auto* pbDirectory =
      new dialogs::TPictureButton("Options", "folder", QStyle::SP_DirIcon, "General Options", this);
  pbDirectory->setObjectName("pbDirectory");
  auto* help = MakeRecorderHelpButton(this, "::/Menus/timer.htm");
  help->setObjectName("BMButton1");
  // Push buttons in a QDialog are auto-default unless told otherwise, so Enter in a picker could
  // press Record.
  for (QPushButton* b : {static_cast<QPushButton*>(pbRecord), static_cast<QPushButton*>(pbStop),
                         static_cast<QPushButton*>(pbDirectory), static_cast<QPushButton*>(help)}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  lay->addLayout(buttons);

  Timer.setInterval(1000);
  CurrentTime.setInterval(1000);
  connect(&Timer, &QTimer::timeout, this, [this] {
    FTicking = true;
    FModel.TimerTimer();
    FTicking = false;
  });
  connect(&CurrentTime, &QTimer::timeout, this, [this] { FModel.CurrentTimeTimer(); });
  connect(pbRecord, &QPushButton::clicked, this, [this] { FModel.pbRecordClick(); });
  connect(pbStop, &QPushButton::clicked, this, [this] { FModel.pbStopClick(); });
  connect(pbDirectory, &QPushButton::clicked, this, [this] { FModel.pbDirectoryClick(); });
  // Unlike toggled, clicked does not fire on setChecked, so no FShowing test is needed here. The
  // pickers are handed over first, so the timer is switched with the times on screen.
  connect(cbTimerOn, &QCheckBox::clicked, this, [this](bool On) {
    TakePickers();
    FModel.SetTimerOn(On);
  });
  // One connection serves both formats: choosing the US button unchecks this one, which passes
  // false. ShowState's setChecked also fires toggled, hence the test.
  connect(rbEUDateFormat, &QRadioButton::toggled, this, [this](bool On) {
    if (!FShowing) {
      FModel.SetEUFormat(On);
    }
  });
  for (QDateTimeEdit* e : std::initializer_list<QDateTimeEdit*>{dtpStartDate, dtpStartTime,
                                                                dtpStopDate, dtpStopTime}) {
    connect(e, &QDateTimeEdit::dateTimeChanged, this, [this] {
      if (!FShowing) {
        TakePickers();
        ShowState();
      }
    });
  }
  FModel.OnChanged = [this] {
    // The schedule ticks once a second all along: a hidden window shows it
    // when it is shown again.
    if (FTicking && !isVisible()) {
      // The tick may have changed which timers the model wants, so they are synchronised even when
      // nothing is drawn.
      SyncTimers();
      return;
    }
    ShowState();
  };
  ShowState();
}

// Catches up on what hidden ticks left undrawn. Qt already counts the window as visible here, so
// SyncTimers can start the clock again.
void TFormAudioTimer::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  if (FModel.CurrentTimeEnabled) {
    FModel.CurrentTimeTimer(); // the clock as it stands, then on its timer
  } else {
    ShowState();
  }
}

// Stops the clock display alone; the schedule's timer keeps running, so the schedule goes on
// behind a closed window.
void TFormAudioTimer::hideEvent(QHideEvent* Event) {
  QDialog::hideEvent(Event);
  CurrentTime.stop();
}

void TFormAudioTimer::SyncTimers() {
  RunTimer(Timer, FModel.TimerEnabled);
  RunTimer(CurrentTime, FModel.CurrentTimeEnabled && isVisible());
}

// Hands over all four pickers, whichever one changed. Date and time stay separate values:
// 2024-01-01 18:00:00 goes as 45292 and 0.75.
void TFormAudioTimer::TakePickers() {
  FModel.SetStart(DayOf(dtpStartDate->date()), FractionOf(dtpStartTime->time()));
  FModel.SetStop(DayOf(dtpStopDate->date()), FractionOf(dtpStopTime->time()));
}

// Writes the whole model to the widgets. Without FShowing, setDateTime would fire dateTimeChanged
// and lead back into TakePickers and ShowState.
void TFormAudioTimer::ShowState() {
  FShowing = true;
  // The picker being typed into keeps what the user typed; its value is
  // the model's already.
  auto show = [](QDateTimeEdit* E, const QDateTime& V) {
    if (!E->hasFocus() && E->dateTime() != V) {
      E->setDateTime(V);
    }
  };
  // Each picker supplies the half it does not show from its own value, so the comparison depends
  // on the visible half alone.
  show(dtpStartDate, QDateTime(DateOf(FModel.StartDate), dtpStartDate->time()));
  show(dtpStartTime, QDateTime(dtpStartTime->date(), TimeOf(FModel.StartTime)));
  show(dtpStopDate, QDateTime(DateOf(FModel.StopDate), dtpStopDate->time()));
  show(dtpStopTime, QDateTime(dtpStopTime->date(), TimeOf(FModel.StopTime)));
  // The pickers show their dates in the chosen format too.
  const QString dates = FModel.EUFormat ? "yyyy-MM-dd" : "MM/dd/yyyy";
  for (QDateEdit* d : {dtpStartDate, dtpStopDate}) {
    // Set only on a real change, since a new format makes the picker rebuild its sections, and
    // this code can run every second.
    if (d->displayFormat() != dates) {
      d->setDisplayFormat(dates);
    }
  }
  cbTimerOn->setChecked(FModel.TimerOn);
  cbTimerOn->setText(Q(FModel.cbTimerOnCaption()));
  rbEUDateFormat->setChecked(FModel.EUFormat);
  rbUSDateFormat->setChecked(!FModel.EUFormat);
  lblCurrentDateTime->setText(Q(FModel.lblCurrentDateTime));
  lblStartTime->setText(Q(FModel.lblStartTime));
  lblStopTime->setText(Q(FModel.lblStopTime));
  SyncTimers();
  FShowing = false;
}

} // namespace brimla::recorder
