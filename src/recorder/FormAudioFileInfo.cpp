/*
 * Builds a form of six rows, each a check box, a caption and an editor, and carries a
 * TAudioFileInfoModel into and out of it. A caller fills the widgets through Load and gets a fresh
 * model from Values, so the edited state lives in the widgets in between. The model handed to Load
 * is never written to, which leaves a cancelled edit nothing to undo.
 */
#include "recorder/FormAudioFileInfo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "dialogs/DialogButtons.h"
#include "dialogs/OutputFolder.h"
#include "formats/MPGTools.h"
#include "platform/SystemServices.h"
#include "recorder/FormRecorderDialogParts.h"

namespace brimla::recorder {

TFormAudioFileInfo::TFormAudioFileInfo(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormAudioFileInfo");
  setWindowTitle("Audio File Information");
  auto* lay = new QVBoxLayout(this);
  auto* g = new QGridLayout;
  auto line = [this](const char* Name) {
    auto* e = new QLineEdit(this);
    e->setObjectName(Name);
    e->setMinimumWidth(280);
    return e;
  };
  auto check = [this](const char* Name) {
    auto* c = new QCheckBox(this);
    c->setObjectName(Name);
    c->setChecked(true);
    return c;
  };
  dfsArtist = line("dfsArtist");
  dfsAlbum = line("dfsAlbum");
  dfsName = line("dfsName");
  dfsPath = line("dfsPath");
  dfnYear = new QSpinBox(this);
  dfnYear->setObjectName("dfnYear");
  // The spin box clamps a year outside this range, so a model loaded with 12000 comes back from
  // Values as 9999.
  dfnYear->setRange(0, 9999);
  dfnYear->setValue(2003);
  cbGenre = new QComboBox(this);
  cbGenre->setObjectName("cbGenre");
  cbGenre->setEditable(true);
  cbGenre->setInsertPolicy(QComboBox::NoInsert);
  for (int i = 0; i < formats::kGenreCount; ++i) {
    cbGenre->addItem(Q(formats::GenreName(i)));
  }
  // Adding the first item to an empty box selects it, so the edit text is cleared to start with no
  // genre.
  cbGenre->setCurrentText(QString());
  cbArtistOn = check("cbArtistOn");
  cbAlbumOn = check("cbAlbumOn");
  cbNameOn = check("cbNameOn");
  cbYearOn = check("cbYearOn");
  cbGenreOn = check("cbGenreOn");
  cbPathOn = check("cbPathOn");
  auto* pbOpenFile = new QPushButton("...", this);
  pbOpenFile->setObjectName("pbOpenFile");
  // Push buttons in a dialog are auto-default; without this, Enter in a text field could open the
  // folder chooser.
  pbOpenFile->setAutoDefault(false);
  pbOpenFile->setToolTip("Choose the folder");
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(dfsPath, 1);
  pathRow->addWidget(pbOpenFile);
  const struct {
    const char* Caption;
    QCheckBox* On;
  } rows[] = {{"Artist", cbArtistOn}, {"Album", cbAlbumOn}, {"Name", cbNameOn},
              {"Year", cbYearOn},     {"Genre", cbGenreOn}, {"Path", cbPathOn}};
  // Runs parallel to rows. The null entry stands for Path, whose cell takes a layout of text field
  // and button instead of a single widget.
  QWidget* fields[] = {dfsArtist, dfsAlbum, dfsName, dfnYear, cbGenre, nullptr};
  for (int r = 0; r < 6; ++r) {
    g->addWidget(rows[r].On, r, 0);
    g->addWidget(new QLabel(rows[r].Caption, this), r, 1);
    if (fields[r]) {
      g->addWidget(fields[r], r, 2);
    } else {
      g->addLayout(pathRow, r, 2);
    }
  }
  g->setColumnStretch(2, 1);
  lay->addLayout(g);
  dialogs::TDialogButtons b = RecorderButtons(this, "::/Menus/audiosource.htm");
  lay->addLayout(b.Row);
  connect(pbOpenFile, &QPushButton::clicked, this, [this] {
    const std::string path = S(dfsPath->text());
    // The typed folder is made before the chooser opens on it, and it stays even if the user then
    // cancels.
    if (!path.empty()) {
      platform::CreateFolders(path);
    }
    dialogs::TFormOutputFolder chooser(this);
    chooser.setWindowTitle("Output Folder");
    chooser.SetFolder(dfsPath->text());
    if (chooser.Execute()) {
      dfsPath->setText(chooser.Folder());
    }
  });
}

void TFormAudioFileInfo::Load(const TAudioFileInfoModel& V) {
  dfsArtist->setText(Q(V.Artist));
  dfsAlbum->setText(Q(V.Album));
  dfsName->setText(Q(V.Name));
  dfnYear->setValue(V.Year);
  cbGenre->setCurrentText(Q(V.Genre));
  dfsPath->setText(Q(V.Path));
  cbArtistOn->setChecked(V.ArtistOn);
  cbAlbumOn->setChecked(V.AlbumOn);
  cbNameOn->setChecked(V.NameOn);
  cbYearOn->setChecked(V.YearOn);
  cbGenreOn->setChecked(V.GenreOn);
  cbPathOn->setChecked(V.PathOn);
}

// Texts and year are returned even where their check box is off, so the On flags must be looked at
// too. Genre is the edit text, which keeps one that is not in the list.
TAudioFileInfoModel TFormAudioFileInfo::Values() const {
  TAudioFileInfoModel v;
  v.Artist = S(dfsArtist->text());
  v.Album = S(dfsAlbum->text());
  v.Name = S(dfsName->text());
  v.Year = dfnYear->value();
  v.Genre = S(cbGenre->currentText());
  v.Path = S(dfsPath->text());
  v.ArtistOn = cbArtistOn->isChecked();
  v.AlbumOn = cbAlbumOn->isChecked();
  v.NameOn = cbNameOn->isChecked();
  v.YearOn = cbYearOn->isChecked();
  v.GenreOn = cbGenreOn->isChecked();
  v.PathOn = cbPathOn->isChecked();
  return v;
}

} // namespace brimla::recorder
