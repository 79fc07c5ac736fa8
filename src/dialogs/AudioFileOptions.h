// The audio-file-options dialog of the encoder shell: edits one track entry
// (artist, album, title, year, genre, output folder, comment) and shows its
// MP3 format and encoder, which the shell's MP3 settings dialog changes.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <functional>
#include <memory>

#include "formats/EncoderSettings.h"
#include "formats/M3UData.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace brimla::dialogs {

class TFormAudioFileOptions : public QDialog {
  Q_OBJECT
public:
  explicit TFormAudioFileOptions(QWidget* Parent = nullptr);

  // Edits Entry and Record in place: on OK the fields are written into Entry
  // (and what EditSettings changed into Entry and Record) and true returned;
  // on Cancel both stay untouched. MultiSelect: the changes will go to every
  // selected track, so the title (the file name) cannot be edited here.
  bool Execute(formats::TM3UData& Entry, formats::EncoderSettings& Record, bool MultiSelect);
  void ApplyFont(const QFont& Font, const QColor& Text, const QColor& Background);

  // "MP3 Settings...": edits the track's settings and sets its Format and
  // Encoder texts; true when something was changed. It works on a copy of the
  // entry and the record that OK takes over. Empty: the button is hidden.
  std::function<bool(formats::TM3UData& Entry, formats::EncoderSettings& Record)> EditSettings;

private:
  void Load(const formats::TM3UData& Entry);
  void Store(formats::TM3UData& Entry) const;
  void ShowSettingsTexts();
  void BrowseClick();
  void SettingsClick();

  QLineEdit* edArtist = nullptr;
  QLineEdit* edAlbum = nullptr;
  QLineEdit* edTitle = nullptr;
  QLineEdit* edYear = nullptr;
  QComboBox* cbGenre = nullptr;
  QLineEdit* edPath = nullptr;
  QPushButton* pbBrowse = nullptr;
  QLineEdit* edComment = nullptr;
  QLineEdit* edFormat = nullptr;
  QLineEdit* edEncoder = nullptr;
  QPushButton* pbSettings = nullptr;
  QLabel* lblMultiSelect = nullptr;

  // The copy that "MP3 Settings..." works on while the dialog is open.
  std::unique_ptr<formats::TM3UData> FWork;
  formats::EncoderSettings FRecord{};
};

} // namespace brimla::dialogs
