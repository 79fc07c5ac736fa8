// The Audio File Information dialog of Audio Source Data.
#pragma once

#include <QDialog>

#include "recorder/RecorderOptions.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace brimla::recorder {

// "Audio File Information" for the recorder's audio source.
class TFormAudioFileInfo : public QDialog {
  Q_OBJECT
public:
  explicit TFormAudioFileInfo(QWidget* Parent = nullptr);
  void Load(const TAudioFileInfoModel& Values);
  TAudioFileInfoModel Values() const;
  QLineEdit *dfsArtist, *dfsAlbum, *dfsName, *dfsPath;
  QSpinBox* dfnYear = nullptr;
  QComboBox* cbGenre = nullptr;
  QCheckBox *cbArtistOn, *cbAlbumOn, *cbNameOn, *cbYearOn, *cbGenreOn, *cbPathOn;
};

} // namespace brimla::recorder
