// The Devices dialog: the recording and the output device.
#pragma once

#include <QDialog>

class QComboBox;

namespace brimla::audio {
class TMMCustomWaveIn;
class TMMWaveOut;
} // namespace brimla::audio

namespace brimla::recorder {

// "Devices": the default device, then the driver's devices.
class TFormDevices : public QDialog {
  Q_OBJECT
public:
  explicit TFormDevices(QWidget* Parent = nullptr);
  // Lists the devices again, selects each component's device; on OK each
  // component takes the chosen device. True on OK.
  bool Execute(audio::TMMCustomWaveIn& In, audio::TMMWaveOut& Out);
  void Fill(audio::TMMCustomWaveIn& In, audio::TMMWaveOut& Out);
  QComboBox* cbRecDevices = nullptr;
  QComboBox* cbOutDevices = nullptr;
};

} // namespace brimla::recorder
