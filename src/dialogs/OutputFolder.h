// The output-folder chooser: a folder tree, the chosen path as text, and a
// command to make a new subfolder. The folder need not exist yet: output
// folders are created when files are written into them.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QString>

class QFileSystemModel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeView;

namespace brimla::dialogs {

class TFormOutputFolder : public QDialog {
  Q_OBJECT
public:
  explicit TFormOutputFolder(QWidget* Parent = nullptr);

  // The tree opens at Folder, or at its nearest existing parent.
  void SetFolder(const QString& Folder);
  // The path in the edit line, cleaned ("/a/b/", "/a//b" give "/a/b").
  QString Folder() const;
  void ApplyFont(const QFont& Font, const QColor& Text, const QColor& Background);
  // Modal; true on OK.
  bool Execute();

  // Makes the subfolder Name in Folder() and selects it. When it cannot,
  // shows an error box and returns false. "New Folder" asks for the name
  // and calls this.
  bool CreateSubFolder(const QString& Name);

protected:
  void showEvent(QShowEvent* Event) override;

private:
  void ShowInTree(const QString& Folder);
  void ScrollToShown();
  void NewFolderClick();

  QFileSystemModel* FModel = nullptr;
  QTreeView* tvFolders = nullptr;
  QLineEdit* edFolder = nullptr;
  QPushButton* pbNewFolder = nullptr;
  QPushButton* FOk = nullptr;
  QString FShowPath; // the folder the tree keeps in view while it loads
  QTimer* FScrollTimer = nullptr;
};

} // namespace brimla::dialogs
