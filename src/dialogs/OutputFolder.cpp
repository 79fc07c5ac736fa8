/*
 * Lets the user pick a folder from a tree or type its path, and create a new one. The edit line is
 * the result: choosing in the tree writes to it, and Folder reads from it, so it may name a folder
 * that does not exist yet. ShowInTree works the other way, selecting the nearest existing folder
 * for a path. FShowPath remembers that folder while the file system model loads in the background,
 * so that late rows can be answered by scrolling again; it is cleared once the user moves or
 * scrolls elsewhere.
 */
#include "dialogs/OutputFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "dialogs/DialogButtons.h"
#include "dialogs/ListColors.h"
#include "platform/MessageBox.h"

namespace brimla::dialogs {

TFormOutputFolder::TFormOutputFolder(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(tr("Output Folder"));

  FModel = new QFileSystemModel(this);
  // Files are left out; AllDirs lists folders whatever name filters apply.
  FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  FModel->setRootPath(QDir::rootPath());

  tvFolders = new QTreeView(this);
  tvFolders->setObjectName("tvFolders");
  tvFolders->setModel(FModel);
  tvFolders->setRootIndex(FModel->index(QDir::rootPath()));
  // Only the name column: size, type and date say nothing about folders.
  for (int column = 1; column < FModel->columnCount(); ++column) {
    tvFolders->hideColumn(column);
  }
  tvFolders->setHeaderHidden(true);
  tvFolders->setMinimumSize(360, 280);

  edFolder = new QLineEdit(this);
  edFolder->setObjectName("edFolder");
  pbNewFolder = new TPictureButton(tr("New Folder"), "folder-new", QStyle::SP_FileDialogNewFolder,
                                   tr("Create a folder in the selected folder"), this);
  pbNewFolder->setObjectName("pbNewFolder");

  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(edFolder, 1);
  pathRow->addWidget(pbNewFolder);

  TDialogButtons buttons = MakeDialogButtons(this, true, "::/outputfolder.htm");
  FOk = buttons.Ok;
  auto* top = new QVBoxLayout(this);
  top->addWidget(new QLabel(tr("Select the folder for the converted files:"), this));
  top->addWidget(tvFolders, 1);
  top->addLayout(pathRow);
  top->addLayout(buttons.Row);
  KeepEnterForOk(this, FOk);

  // Runs for selections made by code as well as by the user. Comparing with FShowPath tells them
  // apart: selecting the folder already being shown keeps the scrolling active.
  connect(tvFolders->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& Current) {
            if (Current.isValid()) {
              edFolder->setText(FModel->filePath(Current));
              if (FModel->filePath(Current) != FShowPath) {
                FShowPath.clear(); // the user moved on
              }
            }
          });
  // The model reads folders in the background; rows above the shown folder
  // arrive later and push it out of view.
  FScrollTimer = new QTimer(this);
  // Each model signal restarts the 30 ms wait, so a burst of arriving rows ends in one scroll
  // instead of one per signal.
  FScrollTimer->setSingleShot(true);
  FScrollTimer->setInterval(30);
  connect(FScrollTimer, &QTimer::timeout, this, [this] { ScrollToShown(); });
  connect(FModel, &QFileSystemModel::directoryLoaded, FScrollTimer, qOverload<>(&QTimer::start));
  connect(FModel, &QFileSystemModel::layoutChanged, FScrollTimer, qOverload<>(&QTimer::start));
  connect(FModel, &QFileSystemModel::rowsInserted, FScrollTimer, qOverload<>(&QTimer::start));
  // Once the user scrolls, the tree stays where they put it.
  connect(tvFolders->verticalScrollBar(), &QScrollBar::actionTriggered, this,
          [this] { FShowPath.clear(); });
  connect(edFolder, &QLineEdit::textChanged, this,
          [this](const QString& Text) { FOk->setEnabled(!Text.trimmed().isEmpty()); });
  connect(pbNewFolder, &QPushButton::clicked, this, [this] { NewFolderClick(); });
  // The edit line starts empty and has sent no textChanged yet, so OK must be disabled by hand.
  FOk->setEnabled(false);
}

// For /music/new where only /music exists, the tree selects /music and the edit line still ends up
// with /music/new.
void TFormOutputFolder::SetFolder(const QString& Folder) {
  edFolder->setText(Folder);
  ShowInTree(Folder);
  // Showing the tree selects the existing parent; the given text stays.
  edFolder->setText(Folder);
}

// Outer blanks are dropped and the path is tidied: /music//new/ becomes /music/new.
QString TFormOutputFolder::Folder() const {
  const QString text = edFolder->text().trimmed();
  return text.isEmpty() ? QString() : QDir::cleanPath(text);
}

void TFormOutputFolder::ApplyFont(const QFont& Font, const QColor& Text, const QColor& Background) {
  ApplyListColors(tvFolders, Font, Text, Background);
  ApplyListColors(edFolder, Font, Text, Background);
}

bool TFormOutputFolder::Execute() {
  return exec() == QDialog::Accepted;
}

// Creates one folder level below the folder in the edit line, which must exist already. On failure
// it shows a message and leaves the edit line and tree as they were.
bool TFormOutputFolder::CreateSubFolder(const QString& Name) {
  const QString parent = Folder();
  const QString path = QDir::cleanPath(parent + "/" + Name.trimmed());
  std::error_code ec;
  bool made = false;
  // Without a parent the path would begin at the root, and a slash in the name would point to
  // another level; both are refused before the disk is touched.
  if (parent.isEmpty() || Name.trimmed().isEmpty() || Name.contains('/')) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else {
    made = std::filesystem::create_directory(path.toStdString(), ec);
    // create_directory returns false without an error when the folder is already there. Setting
    // file_exists gives the message below a reason to show.
    if (!made && !ec) {
      ec = std::make_error_code(std::errc::file_exists);
    }
  }
  if (!made) {
    platform::ShowMessageBox(platform::TMsgDlgType::mtError,
                             tr("The folder \"%1\" could not be created:\n%2")
                                 .arg(path, QString::fromStdString(ec.message()))
                                 .toStdString());
    return false;
  }
  edFolder->setText(path);
  ShowInTree(path);
  return true;
}

void TFormOutputFolder::ShowInTree(const QString& Folder) {
  if (Folder.trimmed().isEmpty()) {
    return;
  }
  // A relative path is taken from the program's current folder.
  QString existing = QDir::cleanPath(QFileInfo(Folder.trimmed()).absoluteFilePath());
  // Climbs until a folder exists: for /a/b/c with only /a present it tries /a/b, then stops at /a.
  // The root is its own parent, so the equality test ends the loop there.
  while (!existing.isEmpty() && !QFileInfo(existing).isDir()) {
    const QString up = QFileInfo(existing).path();
    if (up == existing) {
      break;
    }
    existing = up;
  }
  if (existing.isEmpty() || !QFileInfo(existing).isDir()) {
    return;
  }
  const QModelIndex index = FModel->index(existing);
  if (!index.isValid()) {
    return;
  }
  // A row deep in the tree is visible only when all folders above it are expanded.
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) {
    tvFolders->expand(up);
  }
  // This runs the currentChanged handler, which overwrites the edit line and clears an FShowPath
  // that differs. FShowPath is therefore set afterwards; set callers' text likewise.
  tvFolders->setCurrentIndex(index);
  FShowPath = existing;
  ScrollToShown();
}

void TFormOutputFolder::ScrollToShown() {
  if (!FShowPath.isEmpty()) {
    // The index is looked up anew from the path, since rows may have moved since the last scroll.
    tvFolders->scrollTo(FModel->index(FShowPath), QAbstractItemView::PositionAtCenter);
  }
}

void TFormOutputFolder::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // A folder set before the dialog was shown was centred without the final geometry, so it is
  // centred again here.
  ScrollToShown();
}

void TFormOutputFolder::NewFolderClick() {
  bool ok = false;
  const QString name = QInputDialog::getText(this, tr("New Folder"), tr("Name of the new folder:"),
                                             QLineEdit::Normal, tr("New Folder"), &ok);
  // A blank name is dropped silently here, while CreateSubFolder would report it as an error.
  if (ok && !name.trimmed().isEmpty()) {
    CreateSubFolder(name);
  }
}

} // namespace brimla::dialogs
