/*
 * Lets the user pick the recording and the output device. Execute fills both lists from the
 * components, runs the dialog, and on OK writes the chosen ids back; Cancel leaves both components
 * as they were. Each list entry carries its device id as item data, so the id does not have to be
 * worked out from the row.
 */
#include "recorder/FormDevices.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "audio/MMWavIn.h"
#include "audio/MMWavOut.h"
#include "dialogs/DialogButtons.h"
#include "recorder/DeviceChoices.h"
#include "recorder/FormRecorderDialogParts.h"

namespace brimla::recorder {

TFormDevices::TFormDevices(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormDevices");
  setWindowTitle("Devices");
  auto* lay = new QGridLayout(this);
  cbRecDevices = new QComboBox(this);
  cbRecDevices->setObjectName("cbRecDevices");
  cbOutDevices = new QComboBox(this);
  cbOutDevices->setObjectName("cbOutDevices");
  for (QComboBox* c : {cbRecDevices, cbOutDevices}) {
    c->setMinimumWidth(340);
  }
  auto* l1 = new QLabel("&Recording Device", this);
  l1->setBuddy(cbRecDevices);
  auto* l2 = new QLabel("&Output Device", this);
  l2->setBuddy(cbOutDevices);
  lay->addWidget(l1, 0, 0);
  lay->addWidget(cbRecDevices, 1, 0);
  lay->addWidget(l2, 2, 0);
  lay->addWidget(cbOutDevices, 3, 0);
  dialogs::TDialogButtons b = RecorderButtons(this, "::/External/devices.htm");
  b.Ok->setObjectName("BMButton1");
  b.Cancel->setObjectName("BMButton2");
  b.Help->setObjectName("BMButton3");
  lay->addLayout(b.Row, 4, 0);
}

void TFormDevices::Fill(audio::TMMCustomWaveIn& In, audio::TMMWaveOut& Out) {
  auto fill = [](QComboBox* Box, const std::vector<TDeviceChoice>& Choices, int64_t Current) {
    Box->clear();
    for (const TDeviceChoice& c : Choices) {
      Box->addItem(Q(c.Name), QVariant::fromValue<qlonglong>(c.Id));
    }
    // A device gone since it was chosen: the default device.
    const int64_t count = static_cast<int64_t>(Choices.size()) - 1;
    // Row 0 is the default device, id -1, so a device's row is its id plus one. With three entries
    // count is 2: id 1 selects row 2, while id 2 is out of range and falls back to row 0.
    const int index = Current >= -1 && Current < count ? static_cast<int>(Current + 1) : 0;
    Box->setCurrentIndex(index);
  };
  fill(cbRecDevices, DeviceChoices(In), In.GetDeviceID());
  fill(cbOutDevices, DeviceChoices(Out), Out.GetDeviceID());
}

bool TFormDevices::Execute(audio::TMMCustomWaveIn& In, audio::TMMWaveOut& Out) {
  Fill(In, Out);
  if (exec() != QDialog::Accepted) {
    return false;
  }
  // Reached on OK alone; the id comes from the entry's data, not its position.
  In.SetDeviceID(cbRecDevices->currentData().toLongLong());
  Out.SetDeviceID(cbOutDevices->currentData().toLongLong());
  return true;
}

} // namespace brimla::recorder
