// The main window's status bar: the three panels (Output Folder, the folder,
// the format) and beside them the overruns, the schedule, the disk time left
// and a note when remote control is off.
#include "recorder/FormAudioRecorderMain.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QStatusBar>

#include "recorder/FormRecorderDialogParts.h"

namespace brimla::recorder {

void TFormAudioRecorderMainWindow::BuildStatusBar() {
  // Status bar: "Output Folder", the folder, the format; overruns when there are any.
  // The panels sit in one row of their own so that their widths are exact.
  auto* panels = new QWidget(this);
  panels->setObjectName("sbOutputFolder");
  auto* panelRow = new QHBoxLayout(panels);
  panelRow->setContentsMargins(0, 0, 0, 0);
  panelRow->setSpacing(2);
  for (int i = 0; i < 3; ++i) {
    StatusPanel[i] = new QLabel(panels);
    StatusPanel[i]->setObjectName(QString("StatusPanel%1").arg(i));
    StatusPanel[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusPanel[i]->setMinimumWidth(0);
    StatusPanel[i]->setSizePolicy(i == 2 ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                                  QSizePolicy::Preferred);
    panelRow->addWidget(StatusPanel[i], i == 2 ? 1 : 0);
  }
  StatusPanel[1]->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The first panel is 75 pixels wide: the bar's font is made small enough
  // for "Output Folder" to fit, as the status bars of the desktop it comes from are.
  QFont small = panels->font();
  while (small.pointSizeF() > 6.5 &&
         QFontMetrics(small).horizontalAdvance("Output Folder") + 8 > 75) {
    small.setPointSizeF(small.pointSizeF() - 0.5);
  }
  panels->setFont(small);
  lblOverruns = new QLabel(panels);
  lblOverruns->setObjectName("lblOverruns");
  lblOverruns->setStyleSheet("color: #b00000;");
  lblOverruns->hide();
  panelRow->addWidget(lblOverruns);
  auto extra = [&](QLabel*& L, const char* Name) {
    L = new QLabel(panels);
    L->setObjectName(Name);
    L->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    L->hide();
    panelRow->addWidget(L);
  };
  extra(lblSchedule, "lblSchedule");
  extra(lblDisk, "lblDisk");
  extra(lblRemoteOff, "lblRemoteOff");
  statusBar()->addWidget(panels, 1);
  statusBar()->setSizeGripEnabled(true);
}

void TFormAudioRecorderMainWindow::ShowStatusBar() {
  const TFormAudioRecorderMain& rec = *FRec;
  // The three panels show from the start: the output folder is what the user
  // most needs to see before the first recording.
  StatusPanel[0]->setText(Q(rec.StatusPanel[0]));
  StatusPanel[1]->setText(Q(rec.StatusPanel[1]));
  StatusPanel[1]->setToolTip(Q(rec.StatusPanel[1]));
  StatusPanel[2]->setText(Q(rec.StatusPanel[2]));
  // The panels are laid out again only when a label beside them comes,
  // goes or changes its size: measuring the labels costs more than all the
  // rest of a status update, once a second while the time left counts down.
  bool relayout = false;
  auto show = [&relayout](QLabel* L, const QString& Text) {
    if (L->text() != Text) {
      L->setText(Text);
      relayout = true;
    }
    if (L->isHidden() != Text.isEmpty()) {
      L->setVisible(!Text.isEmpty());
      relayout = true;
    }
  };
  show(lblOverruns, Q(rec.OverrunText()));
  const QString disk = Q(rec.DiskText());
  // Of fixed size while the text keeps its length and style: a label whose
  // size may change lays out and repaints the whole status bar at each new
  // text, which the time left has once a second while recording.
  bool resize = lblDisk->text().size() != disk.size();
  if (lblDisk->text() != disk) {
    lblDisk->setText(disk);
  }
  // Set again only when it changes: each setting styles the label anew.
  const QString diskStyle = rec.DiskLow() ? "color: #d00000; font-weight: bold;" : QString();
  if (lblDisk->styleSheet() != diskStyle) {
    lblDisk->setStyleSheet(diskStyle);
    resize = true;
  }
  if (resize) {
    lblDisk->setMinimumSize(0, 0);
    lblDisk->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    lblDisk->setFixedSize(lblDisk->sizeHint());
    relayout = true;
  }
  lblDisk->setToolTip(rec.DiskLow() ? "Less than ten minutes of recording fit on the disk"
                                    : "Recording time left on the output folder's disk");
  if (lblDisk->isHidden() != disk.isEmpty()) {
    lblDisk->setVisible(!disk.isEmpty());
    relayout = true;
  }
  show(lblSchedule, Q(rec.ScheduleText));
  if (relayout) {
    LayoutPanels();
  }
}

void TFormAudioRecorderMainWindow::LayoutPanels() {
  int extras = 0;
  for (QLabel* l : {lblOverruns, lblSchedule, lblDisk, lblRemoteOff}) {
    if (!l->isHidden()) {
      extras += l->sizeHint().width() + 2;
    }
  }
  StatusPanel[0]->setFixedWidth(75);
  StatusPanel[1]->setFixedWidth(std::max(0, width() - 225 - extras));
}

} // namespace brimla::recorder
