// The encoder shell's main window: shows the controller's track list, output
// folder and buttons, and opens the dialogs the commands need.
#pragma once

#include <QMainWindow>
#include <memory>

#include "shell/BrimShell.h"

class QAction;
class QLabel;
class QListView;
class QMenu;
class QToolBar;

namespace brimla::dialogs {
class TM3uListModel;
class TPictureButton;
class TFormOutputFolder;
class TFormAudioFileOptions;
} // namespace brimla::dialogs

namespace brimla::shell {

class TFormFhgOptions;
class TFormProgress;

// 0x00BBGGRR as the store keeps colours, and back.
QColor ColorFromStore(uint32_t Value);
uint32_t ColorToStore(const QColor& Color);

class TFormBrimShellWindow : public QMainWindow {
  Q_OBJECT
public:
  explicit TFormBrimShellWindow(QWidget* Parent = nullptr);
  ~TFormBrimShellWindow() override;

  // Loads the settings and the session, then the first-run prompt; call
  // once the window is shown.
  void FormCreate();

  TFormBrimShell& Shell() { return *FShell; }

  // Controls, by their design names.
  QListView* lbOriginals = nullptr;
  QLabel* lblFolder = nullptr;
  QLabel* lblOutputFolder = nullptr;
  dialogs::TPictureButton* pbConvert = nullptr;
  dialogs::TPictureButton* pbDecode = nullptr;
  dialogs::TPictureButton* pbToExternalEncoder = nullptr;
  dialogs::TPictureButton* pbStop = nullptr;
  dialogs::TPictureButton* pbOPen = nullptr;
  dialogs::TPictureButton* pbSaveFolder = nullptr;
  dialogs::TPictureButton* pbLameOptions = nullptr;
  dialogs::TPictureButton* pbRemove = nullptr;
  dialogs::TPictureButton* pbRemoveAll = nullptr;
  dialogs::TPictureButton* pbHelp = nullptr;
  dialogs::TPictureButton* pbClose = nullptr;
  QToolBar* ToolBar = nullptr;
  QAction* sbNew = nullptr;
  QAction* sbLoad = nullptr;
  QAction* sbFont = nullptr;
  QAction* sbBrowser = nullptr;
  QAction* sbMail = nullptr;
  QAction* sbHelp = nullptr;
  // Menu items.
  QAction* miLoad = nullptr;
  QAction* miSave = nullptr;
  QAction* miSaveAs = nullptr;
  QAction* miExit = nullptr;
  QAction* miAudioFileOptions = nullptr;
  QAction* miAdd = nullptr;
  QAction* miEncode = nullptr;
  QAction* miRemove = nullptr;
  QAction* miRemoveAll = nullptr;
  QAction* ExternalEncoderDecoder1 = nullptr;
  QAction* miMP3Options = nullptr;
  QAction* miOutputFolder = nullptr;
  QAction* miFont = nullptr;
  QAction* miAbout = nullptr;
  QAction* miIndex = nullptr;

  TFormProgress* Progress() const { return FProgress; }

  // Handlers of the commands.
  void pbFolderClick();
  void miLoadClick();
  void miSaveAsClick();
  void pbSaveFolderClick();
  void miFontClick();
  void AudioFileOptionsClick();
  void pbDecodeClick();
  void pbToExternalEncoderClick();
  void ExternalEncoderDecoder1Click();
  void pbHelpClick();
  void miAboutClick();
  void ShowMissingNotice();
  // A decode or external run would write over File: Replace, Replace All,
  // Skip or Cancel.
  encoders::TReplaceAnswer AskReplace(const std::string& File);

  // The program is closing: asks first while a file is being converted,
  // stops the batch and saves what the user had.
  void closeEvent(QCloseEvent* Event) override;

protected:
  void resizeEvent(QResizeEvent* Event) override;
  void moveEvent(QMoveEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void BuildControls();
  void BuildMenus();
  void BindController();
  void ShowControls();
  void ShowFont();
  void SyncSelection();
  QFont ListFont() const;
  // A window opened from here takes the track list's font and colours.
  template <class TWindow>
  void GiveListLook(TWindow& Window) const {
    Window.ApplyFont(ListFont(), ColorFromStore(FShell->FontColor),
                     ColorFromStore(FShell->ListColor));
  }

  std::unique_ptr<TFormBrimShell> FShell;
  dialogs::TM3uListModel* FModel = nullptr;
  TFormFhgOptions* FOptions = nullptr;
  TFormProgress* FProgress = nullptr;
  dialogs::TFormOutputFolder* FOutputFolder = nullptr;
  dialogs::TFormAudioFileOptions* FAudioFileOptions = nullptr;
  bool FClosed = false;
};

} // namespace brimla::shell
