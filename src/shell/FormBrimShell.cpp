/*
 * Shows the shell controller in a Qt main window and turns clicks, menu items, drops and window
 * events into calls on it. State stays in the controller: the window owns it through FShell, reads
 * it in ShowControls and ShowFont, and copies the view's selection back in SyncSelection. Changes
 * come the other way through callbacks set in BindController, which need the controls and dialogs
 * built first. FormCreate follows construction, when those callbacks are in place. On the way out,
 * closeEvent or, failing that, the destructor has the controller save, with FClosed keeping the
 * two from both doing it.
 */
#include "shell/FormBrimShell.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "dialogs/About.h"
#include "dialogs/AudioFileOptions.h"
#include "dialogs/DownloadLameEnc.h"
#include "dialogs/FontColor.h"
#include "dialogs/Help.h"
#include "dialogs/ListColors.h"
#include "dialogs/M3uListModel.h"
#include "dialogs/MainWindowParts.h"
#include "dialogs/OutputFolder.h"
#include "dialogs/PictureButton.h"
#include "encoders/ExtEncoderModel.h"
#include "platform/MessageBox.h"
#include "shell/FormExtMP3Encoder.h"
#include "shell/FormFhgOptions.h"
#include "shell/FormProgress.h"

namespace brimla::shell {

using dialogs::TPictureButton;

// The lowest byte is red, so the value is taken apart from the right: 0x000080FF gives red 255,
// green 128, blue 0. The top byte is ignored.
QColor ColorFromStore(uint32_t Value) {
  return QColor(Value & 0xFF, (Value >> 8) & 0xFF, (Value >> 16) & 0xFF);
}

// The inverse of ColorFromStore: red 255, green 128, blue 0 become 0x000080FF. Alpha is dropped
// and the top byte stays zero, so a colour read from the store and written back unchanged keeps
// its value.
uint32_t ColorToStore(const QColor& Color) {
  return static_cast<uint32_t>(Color.red()) | (static_cast<uint32_t>(Color.green()) << 8) |
         (static_cast<uint32_t>(Color.blue()) << 16);
}

namespace {

// The controller and the models speak UTF-8 std::string, the widgets QString; this and S below
// convert at the border.
QString Q(const std::string& S) {
  return QString::fromStdString(S);
}
// The parameter hides the function Q inside this body, so the two helpers cannot be nested here.
std::string S(const QString& Q) {
  return Q.toStdString();
}

// The per-track MP3 settings are edited in a dialog of their own whose
// choices are kept apart from the program's MP3 options.
const std::string kTrackOptionsKey = "\\" + platform::kEncoderSettingsKey + "\\Track Options";

} // namespace

// The order matters. The controller exists before the controls because the list model is built on
// its track list, and the dialogs exist before BindController because that ends by passing them
// the font and installs callbacks that use them.
TFormBrimShellWindow::TFormBrimShellWindow(QWidget* Parent)
    : QMainWindow(Parent), FShell(std::make_unique<TFormBrimShell>()) {
  // The plug-in encoder tried its library while the controller was made.
  if (!FShell->FBrimEnc.LibraryError().empty()) {
    // Shown directly, since OnMessage was still unset while the controller was being made and
    // nothing could be reported through it then.
    platform::ShowMessageBox(platform::TMsgDlgType::mtError, FShell->FBrimEnc.LibraryError());
  }
  // From here on the controller's message boxes appear through the platform box, and the button
  // pressed goes back as the answer.
  FShell->OnMessage = [](const platform::TMessageRequest& R) {
    return platform::ShowMessageBox(R.Type, R.Text, R.Buttons, R.Caption, R.DefaultButton);
  };
  setObjectName("FormBrimShell");
  setWindowTitle(Q(FShell->Caption()));
  setWindowIcon(QIcon::fromTheme("brimla-lame-encoder",
                                 dialogs::ThemeIcon("audio-x-generic", QStyle::SP_MediaVolume)));
  setMinimumSize(kMinWidth, kMinHeight);
  // Without this Qt would not deliver dragEnterEvent and dropEvent to the window.
  setAcceptDrops(true);
  BuildControls();
  BuildMenus();
  // The dialog edits the controller's own options model, not a copy, so what is chosen there is
  // what the next StartFile reads with CurrentRecord.
  FOptions = new TFormFhgOptions(FShell->Options, this);
  FProgress = new TFormProgress(this);
  FOutputFolder = new dialogs::TFormOutputFolder(this);
  FAudioFileOptions = new dialogs::TFormAudioFileOptions(this);
  // Called by the track dialog to edit one entry's MP3 settings. It returns false on Cancel with
  // Entry and Record untouched; on OK both receive the same settings.
  FAudioFileOptions->EditSettings = [this](formats::TM3UData& Entry,
                                           formats::EncoderSettings& Record) {
    // A fresh model for each call, under the track key, so the controller's Options are not
    // changed by editing a single track.
    encoders::TFhgOptionsModel model(kTrackOptionsKey);
    TFormFhgOptions form(model, FAudioFileOptions);
    GiveListLook(form);
    if (!form.Execute()) {
      return false;
    }
    Record = model.CurrentRecord();
    Record.dwMpegVersion = formats::kMpegVersion1;
    Entry.SetSettings(Record);
    Entry.SetFormat(model.OutFormat());
    // StartFile compares this description with the known encoder names to pick the track's
    // encoder; an empty one means the encoder already connected is used.
    Entry.SetEncoder(model.EncoderDescription());
    return true;
  };
  BindController();
  // Centred on the screen until the stored bounds say otherwise.
  resize(FShell->Bounds.Width, FShell->Bounds.Height);
  if (QScreen* screen = QApplication::primaryScreen()) {
    QRect r = screen->availableGeometry();
    // rect() starts at 0,0, so its centre is the offset from the window's corner to its middle.
    // With 1920 by 1080 available and a window of 760 by 480, the centres are 959,539 and 379,239,
    // and the window goes to 580,300.
    move(r.center() - rect().center());
  }
}

TFormBrimShellWindow::~TFormBrimShellWindow() {
  // The callbacks capture this window, so they are cleared before anything else: FormDestroy below
  // and the controller's own destruction must not reach widgets that are being taken down.
  FShell->OnMessage = nullptr;
  FShell->OnControlsChanged = nullptr;
  FShell->OnFontChanged = nullptr;
  FShell->OnBoundsChanged = nullptr;
  FShell->OnProgress = nullptr;
  FShell->OnProgressClose = nullptr;
  FShell->OnStatus = nullptr;
  FShell->OnShowMP3Options = nullptr;
  FShell->OnShowMissingNotice = nullptr;
  FShell->OnChooseOutputFolder = nullptr;
  FShell->OnAskReplace = nullptr;
  if (!FClosed) {
    // Reached when the window is destroyed without having been closed; after a close, closeEvent
    // has already saved.
    FShell->FormDestroy();
  }
  // The list model and the options dialog look into the controller, which
  // goes before the window's child objects would.
  lbOriginals->setModel(nullptr);
  // Deleting a child takes it off its parent's list, so Qt does not delete these two a second
  // time. The other dialogs are left to the parent.
  delete FModel;
  delete FOptions;
}

void TFormBrimShellWindow::BuildControls() {
  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(6, 6, 6, 6);

  auto* folderRow = new QHBoxLayout;
  lblFolder = new QLabel("Output Folder", central);
  QFont bold = lblFolder->font();
  bold.setBold(true);
  lblFolder->setFont(bold);
  lblOutputFolder = new QLabel(central);
  lblOutputFolder->setObjectName("lblOutputFolder");
  lblOutputFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // With the Ignored policy a long path does not count towards the layout's width, so it cannot
  // force the window wider. ShowControls puts the whole path in the tooltip.
  lblOutputFolder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  folderRow->addWidget(lblFolder);
  folderRow->addWidget(lblOutputFolder, 1);
  outer->addLayout(folderRow);

  lbOriginals = new QListView(central);
  lbOriginals->setObjectName("lbOriginals");
  lbOriginals->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lbOriginals->setUniformItemSizes(true);
  lbOriginals->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Lets eventFilter see the list getting the focus without a subclass of QListView.
  lbOriginals->installEventFilter(this);
  // The model reads the controller's track list directly, so there is no second copy of the lines
  // to keep in step.
  FModel = new dialogs::TM3uListModel(FShell->lbOriginals, this);
  lbOriginals->setModel(FModel);
  outer->addWidget(lbOriginals, 1);

  // Two rows of picture buttons: the work on the first, the list on the second.
  auto* work = new QHBoxLayout;
  auto* list = new QHBoxLayout;
  // Makes a button, gives it its object name and appends it to the row, so the order of the calls
  // is the order on screen.
  auto add = [&](QHBoxLayout* Row, const char* Name, const char* Caption, const char* Icon,
                 QStyle::StandardPixmap Fb, const char* Hint) {
    auto* b = new TPictureButton(Caption, Icon, Fb, Hint, central);
    b->setObjectName(Name);
    Row->addWidget(b);
    return b;
  };
  pbConvert = add(work, "pbConvert", "Encode", "media-record", QStyle::SP_MediaPlay,
                  "Encode th efiles in the track list");
  pbStop =
      add(work, "pbStop", "Stop", "media-playback-stop", QStyle::SP_MediaStop, "Stop the encoding");
  pbDecode = add(work, "pbDecode", "Decode", "media-eject", QStyle::SP_ArrowBack,
                 "Decode the MP3 files in the track list to wave files");
  pbToExternalEncoder =
      add(work, "pbToExternalEncoder", "External", "utilities-terminal", QStyle::SP_ComputerIcon,
          "Run the external encoder over the track list");
  work->addStretch(1);
  pbLameOptions = add(work, "pbLameOptions", "MP3 Options", "preferences-system",
                      QStyle::SP_FileDialogDetailedView, "Options for the Lame Encoder");
  pbSaveFolder = add(work, "pbSaveFolder", "Output Folder", "folder", QStyle::SP_DirIcon,
                     "Select Outpur Folder");
  pbOPen = add(list, "pbOPen", "Add", "list-add", QStyle::SP_FileDialogNewFolder,
               "Add wave files to the track list");
  pbRemove = add(list, "pbRemove", "Remove", "list-remove", QStyle::SP_DialogDiscardButton,
                 "Remove the selected file(s) in the track list");
  pbRemoveAll =
      add(list, "pbRemoveAll", "Clear", "edit-clear", QStyle::SP_TrashIcon, "Clear the track list");
  list->addStretch(1);
  pbHelp = add(list, "pbHelp", "Help", "help-contents", QStyle::SP_DialogHelpButton,
               "Open the help file.");
  pbClose = add(list, "pbClose", "Close", "window-close", QStyle::SP_DialogCloseButton,
                "Close the program");
  outer->addLayout(work);
  outer->addLayout(list);
  setCentralWidget(central);
  statusBar();

  ToolBar = dialogs::AddToolsBar(this, 20);
  sbNew = dialogs::AddToolAction(ToolBar, "sbNew", "New", "document-new", QStyle::SP_FileIcon,
                                 "Clear the track list");
  sbLoad = dialogs::AddToolAction(ToolBar, "sbLoad", "Add", "document-open",
                                  QStyle::SP_DialogOpenButton, "Read the Table Of Tocens again");
  const dialogs::TCommonTools tools = dialogs::AddCommonTools(ToolBar, "sbMail");
  sbFont = tools.Font;
  sbBrowser = tools.Browser;
  sbMail = tools.Mail;
  sbHelp = tools.Help;

  // Commands that need a dialog go through a method of this window; those that need none call the
  // controller straight away.
  connect(pbOPen, &QPushButton::clicked, this, [this] { pbFolderClick(); });
  connect(sbLoad, &QAction::triggered, this, [this] { pbFolderClick(); });
  connect(pbRemove, &QPushButton::clicked, this, [this] {
    // Selection holds row numbers, which shift as lines are removed, so they are read afresh right
    // before they decide what goes.
    SyncSelection();
    FShell->pbRemoveClick();
  });
  connect(pbRemoveAll, &QPushButton::clicked, this, [this] { FShell->pbRemoveAllClick(); });
  connect(sbNew, &QAction::triggered, this, [this] { FShell->pbRemoveAllClick(); });
  connect(pbConvert, &QPushButton::clicked, this, [this] { FShell->pbConvertClick(); });
  connect(pbStop, &QPushButton::clicked, this, [this] { FShell->pbStopClick(); });
  connect(pbDecode, &QPushButton::clicked, this, [this] { pbDecodeClick(); });
  connect(pbToExternalEncoder, &QPushButton::clicked, this, [this] { pbToExternalEncoderClick(); });
  connect(pbSaveFolder, &QPushButton::clicked, this, [this] { pbSaveFolderClick(); });
  connect(pbLameOptions, &QPushButton::clicked, this, [this] { FShell->pbLameOptionsClick(); });
  connect(pbHelp, &QPushButton::clicked, this, [this] { pbHelpClick(); });
  connect(sbHelp, &QAction::triggered, this, [this] { pbHelpClick(); });
  // close() leads to closeEvent, so this button gets the same question and the same saving as the
  // window frame's own close.
  connect(pbClose, &QPushButton::clicked, this, [this] { close(); });
  connect(sbFont, &QAction::triggered, this, [this] { miFontClick(); });
  connect(sbBrowser, &QAction::triggered, this,
          [this] { dialogs::OpenUrl(Q(FShell->HomePage())); });
  connect(sbMail, &QAction::triggered, this,
          [this] { dialogs::OpenUrl(Q(FShell->SupportMail())); });
  connect(lbOriginals, &QListView::doubleClicked, this, [this] { AudioFileOptionsClick(); });
  // setModel gives the view a new selection model, so these two connections have to be made after
  // it; made earlier they would hang on the old one.
  connect(lbOriginals->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { SyncSelection(); });
  connect(lbOriginals->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { SyncSelection(); });
}

// The items run the same handlers as the buttons where both exist, apart from Remove, which has a
// controller method of its own.
void TFormBrimShellWindow::BuildMenus() {
  using dialogs::AddMenuItem;
  QMenu* list = dialogs::AddMenu(this, "Track &List");
  miLoad = AddMenuItem(list, "miLoad", "&Load");
  miSave = AddMenuItem(list, "miSave", "&Save");
  miSaveAs = AddMenuItem(list, "miSaveAs", "Save &As");
  list->addSeparator();
  miExit = AddMenuItem(list, "miExit", "E&xit");
  QMenu* edit = dialogs::AddMenu(this, "&Edit");
  miAudioFileOptions = AddMenuItem(edit, "miAudioFileOptions", "&Audio File Options");
  miAdd = AddMenuItem(edit, "miAdd", "&Add", QKeySequence("Ctrl+A"));
  miEncode = AddMenuItem(edit, "miEncode", "&Encode", QKeySequence("Ctrl+R"));
  miRemove = AddMenuItem(edit, "miRemove", "&Remove", QKeySequence(Qt::Key_Delete));
  miRemoveAll = AddMenuItem(edit, "miRemoveAll", "&Remove All");
  QMenu* options = dialogs::AddMenu(this, "&Options");
  ExternalEncoderDecoder1 = AddMenuItem(options, "ExternalEncoderDecoder1",
                                        "External Encoder/Decoder", QKeySequence("Ctrl+E"));
  miMP3Options = AddMenuItem(options, "miMP3Options", "&MP3 Options", QKeySequence("Ctrl+M"));
  miOutputFolder = AddMenuItem(options, "miOutputFolder", "&Output Folder", QKeySequence("Ctrl+0"));
  miFont = AddMenuItem(options, "miFont", "&Font", QKeySequence("Ctrl+F"));
  QMenu* help = dialogs::AddMenu(this, "&Help");
  miAbout = AddMenuItem(help, "miAbout", "&About");
  miIndex = AddMenuItem(help, "miIndex", "&Index", QKeySequence("Ctrl+H"));

  connect(miLoad, &QAction::triggered, this, [this] { miLoadClick(); });
  connect(miSave, &QAction::triggered, this, [this] { FShell->miSaveClick(); });
  connect(miSaveAs, &QAction::triggered, this, [this] { miSaveAsClick(); });
  connect(miExit, &QAction::triggered, this, [this] { close(); });
  connect(miAudioFileOptions, &QAction::triggered, this, [this] { AudioFileOptionsClick(); });
  connect(miAdd, &QAction::triggered, this, [this] { pbFolderClick(); });
  connect(miEncode, &QAction::triggered, this, [this] { FShell->pbConvertClick(); });
  connect(miRemove, &QAction::triggered, this, [this] {
    SyncSelection();
    FShell->miRemoveClick();
  });
  connect(miRemoveAll, &QAction::triggered, this, [this] { FShell->pbRemoveAllClick(); });
  connect(ExternalEncoderDecoder1, &QAction::triggered, this,
          [this] { ExternalEncoderDecoder1Click(); });
  connect(miMP3Options, &QAction::triggered, this, [this] { FShell->pbLameOptionsClick(); });
  connect(miOutputFolder, &QAction::triggered, this, [this] { pbSaveFolderClick(); });
  connect(miFont, &QAction::triggered, this, [this] { miFontClick(); });
  connect(miAbout, &QAction::triggered, this, [this] { miAboutClick(); });
  connect(miIndex, &QAction::triggered, this, [this] { pbHelpClick(); });

  // Context help: the page of the control that has the focus.
  QAction* contextHelp = dialogs::AddWindowKey(this, "ContextHelp", QKeySequence::HelpContents);
  connect(contextHelp, &QAction::triggered, this, [this] {
    // With no focused widget the cast yields null and the general context 1000 stays. The Output
    // Folder button gives 3000, MP3 Options 7000, and the remaining picture buttons 2000.
    QWidget* focus = QApplication::focusWidget();
    int context = 1000;
    if (qobject_cast<TPictureButton*>(focus)) {
      context = focus == pbSaveFolder ? 3000 : focus == pbLameOptions ? 7000 : 2000;
    }
    dialogs::OpenHelpTopic(HelpTopicForContext(context));
  });
}

// The lambdas capture this window and not the local reference, so they stay valid after the method
// returns. The destructor has to clear what is set here.
void TFormBrimShellWindow::BindController() {
  TFormBrimShell& s = *FShell;
  s.OnControlsChanged = [this] { ShowControls(); };
  s.OnFontChanged = [this] { ShowFont(); };
  s.OnBoundsChanged = [this] {
    const TBounds& b = FShell->Bounds;
    setGeometry(b.Left, b.Top, b.Width, b.Height);
  };
  // The figures are set before the window appears, so it does not open with old ones. The Batching
  // test matters at the end of a batch: ResetControls turns the timer off and then reports 0, 0,
  // which must not bring the window back up.
  s.OnProgress = [this](int All, int File) {
    FProgress->SetOverall(All);
    FProgress->SetFile(File);
    if (FShell->Batching()) {
      FProgress->ShowProgress();
    }
  };
  // Hidden, not destroyed: the same progress window serves the next batch.
  s.OnProgressClose = [this] { FProgress->hide(); };
  // A status line stays until the next one: a finished batch is still told
  // when the user comes back to the window.
  s.OnStatus = [this](const std::string& Text) { statusBar()->showMessage(Q(Text)); };
  s.OnAskReplace = [this](const std::string& File) { return AskReplace(File); };
  // The result tells pbLameOptionsClick whether to apply the choices or reload the stored ones.
  s.OnShowMP3Options = [this] { return FOptions->Execute(); };
  s.OnShowMissingNotice = [this] { ShowMissingNotice(); };
  s.OnChooseOutputFolder = [this] { pbSaveFolderClick(); };
  // Nothing was listening before the callbacks were set, so the state reached so far is fetched
  // once by hand.
  ShowControls();
  ShowFont();
}

// Kept out of the constructor, so the creator of the window must call it. By then the callbacks
// are bound, and what the controller reports while loading its settings reaches the widgets.
void TFormBrimShellWindow::FormCreate() {
  FShell->FormCreate();
  ShowControls();
}

// Copies the controller's state into the widgets and keeps none of its own, so it can be called
// after a change of whatever kind, and repeatedly.
void TFormBrimShellWindow::ShowControls() {
  const TFormBrimShell& s = *FShell;
  lblOutputFolder->setText(Q(s.OutputLabel()));
  lblOutputFolder->setToolTip(Q(s.OutputLabel()));
  pbConvert->setEnabled(s.pbConvertEnabled);
  pbStop->setEnabled(s.pbStopEnabled);
  pbOPen->setEnabled(s.pbOPenEnabled);
  // Keep the view's current line on the controller's.
  const int current = s.lbOriginals.ItemIndex();
  // An index of -1 means no current line; the view's own current line is then left alone.
  QModelIndex want = current >= 0 ? FModel->index(current) : QModelIndex();
  // Setting the current index fires currentChanged, which runs SyncSelection and writes the line
  // back to the controller. Skipping an unchanged index avoids that round trip.
  if (want.isValid() && lbOriginals->currentIndex() != want) {
    // NoUpdate moves the current line without touching what the user has selected.
    lbOriginals->selectionModel()->setCurrentIndex(want, QItemSelectionModel::NoUpdate);
  }
}

// Starts from the view's font, so the size and other traits come from there; the stored settings
// supply the family, unless its name is empty, and the weight.
QFont TFormBrimShellWindow::ListFont() const {
  QFont f = lbOriginals->font();
  if (!FShell->FontName.empty()) {
    f.setFamily(Q(FShell->FontName));
  }
  f.setBold(FShell->FontBold);
  return f;
}

// Passes the track list's look on to the dialogs that live as long as the window, so a new font
// shows in them without a restart.
void TFormBrimShellWindow::ShowFont() {
  const QFont f = ListFont();
  const QColor text = ColorFromStore(FShell->FontColor);
  const QColor back = ColorFromStore(FShell->ListColor);
  dialogs::ApplyListColors(lbOriginals, f, text, back);
  if (FOptions) {
    FOptions->ApplyFont(f, text, back);
  }
  if (FProgress) {
    FProgress->ApplyFont(f, text, back);
  }
  if (FOutputFolder) {
    FOutputFolder->ApplyFont(f, text, back);
  }
  if (FAudioFileOptions) {
    FAudioFileOptions->ApplyFont(f, text, back);
  }
}

// Copies the view's selected rows and current line into the controller, whose list operations work
// from them and not from the view.
void TFormBrimShellWindow::SyncSelection() {
  TFormBrimShell& s = *FShell;
  std::vector<int> rows;
  for (const QModelIndex& i : lbOriginals->selectionModel()->selectedRows()) {
    rows.push_back(i.row());
  }
  // Qt promises no order for selectedRows(): rows picked as 4 and then 1 may arrive that way
  // round, and are handed over as 1, 4.
  std::sort(rows.begin(), rows.end());
  s.Selection = rows;
  const QModelIndex current = lbOriginals->currentIndex();
  // With no current line in the view, the controller keeps the index it has.
  if (current.isValid()) {
    s.lbOriginals.SetItemIndex(current.row());
  }
}

bool TFormBrimShellWindow::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == lbOriginals && Event->type() == QEvent::FocusIn) {
    // The selection is brought up to date first, so that lbOriginalsEnter works on what the view
    // shows.
    SyncSelection();
    FShell->lbOriginalsEnter();
  }
  // The event is passed on, not swallowed, so the list still handles its own focus.
  return QMainWindow::eventFilter(Watched, Event);
}

// --- Commands ---------------------------------------------------------------------

void TFormBrimShellWindow::pbFolderClick() {
  // Serves the Add button, the tool bar and the menu. Cancel leaves the list as it was; otherwise
  // all chosen files go to the controller in one call.
  TFormBrimShell& s = *FShell;
  QFileDialog dialog(this, "Add Wave Files", Q(s.AddDirectory));
  dialog.setFileMode(QFileDialog::ExistingFiles);
  const QStringList filters = {"Wave Files (*.wav)", "MP3 Files (*.mp3)",
                               "Windoes Media Audio (*.wma)"};
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix("wav");
  // Keeps the suffix added to a typed name in step with the chosen filter. The suffixes stand in
  // the same order as the filters, so a new filter needs its suffix at the same place: the MP3
  // filter has index 1 and gives "mp3", while an unknown one gives -1 and no suffix.
  connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& Filter) {
    static const char* suffixes[] = {"wav", "mp3", "wma"};
    int type = static_cast<int>(filters.indexOf(Filter));
    dialog.setDefaultSuffix(type >= 0 ? suffixes[type] : "");
  });
  if (dialog.exec() != QDialog::Accepted) {
    return;
  }
  std::vector<std::string> files;
  for (const QString& f : dialog.selectedFiles()) {
    files.push_back(S(f));
  }
  s.AddFiles(files);
}

void TFormBrimShellWindow::miLoadClick() {
  QString file = QFileDialog::getOpenFileName(this, "Load Session", Q(FShell->LoadDirectory),
                                              "MP3 List File (*.m3u)");
  // An empty name means the dialog was cancelled.
  if (!file.isEmpty()) {
    FShell->LoadSession(S(file));
  }
}

void TFormBrimShellWindow::miSaveAsClick() {
  QFileDialog dialog(this, "Save Session", Q(FShell->SaveDirectory), "MP3 List File (*.m3u)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // A name typed without an extension gets this one: "mix" is saved as "mix.m3u".
  dialog.setDefaultSuffix("m3u");
  // The program asks before replacing a file, in its own words.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    FShell->SaveSessionAs(S(dialog.selectedFiles().first()));
  }
}

// Also the controller's OnChooseOutputFolder. The dialog opens at the folder the controller
// proposes, and the choice is handed over only on OK; a standard exception on the way is shown as
// a message.
void TFormBrimShellWindow::pbSaveFolderClick() {
  try {
    FOutputFolder->SetFolder(Q(FShell->OutputFolderStart()));
    if (FOutputFolder->Execute()) {
      FShell->OutputFolderChosen(S(FOutputFolder->Folder()));
    }
  } catch (const std::exception& e) {
    platform::ShowMessageBox(platform::TMsgDlgType::mtCustom, e.what());
  }
}

void TFormBrimShellWindow::miFontClick() {
  dialogs::TFormFontColor dialog(this);
  // The dialog starts from the present look and works on this copy, so Cancel changes nothing.
  dialogs::TFontChoice choice{ListFont(), ColorFromStore(FShell->FontColor),
                              ColorFromStore(FShell->ListColor)};
  dialog.SetChoice(choice);
  if (dialog.Execute()) {
    choice = dialog.Choice();
    // Only the family, the weight and the two colours are passed on; a size chosen in the dialog
    // is not.
    FShell->ApplyFont(S(choice.Font.family()), choice.Font.bold(), ColorToStore(choice.Color),
                      ColorToStore(choice.Background));
  }
}

void TFormBrimShellWindow::AudioFileOptionsClick() {
  // The controller picks the entry to edit from its own current line and selection, so both must
  // match the view first.
  SyncSelection();
  formats::TM3UData* entry = FShell->BeginAudioFileOptions();
  // There is no entry to edit, so nothing was begun and EndAudioFileOptions is not called.
  if (!entry) {
    return;
  }
  formats::EncoderSettings record{};
  entry->GetSettings(record);
  bool ok = FAudioFileOptions->Execute(*entry, record, FShell->MultipleSelected());
  // Called after Cancel too, with false, so that each successful begin has its end.
  FShell->EndAudioFileOptions(ok);
}

void TFormBrimShellWindow::pbDecodeClick() {
  // Declared before the window that refers to it, so it is destroyed after it.
  encoders::TExternalCommandRunner runner(encoders::kRunHidden);
  TFormExternalCommandProcress window(runner, this);
  GiveListLook(window);
  // The window is run only when commands were started; with nothing to decode it is never shown.
  if (FShell->pbDecodeClick(runner)) {
    window.exec();
  }
}

void TFormBrimShellWindow::pbToExternalEncoderClick() {
  try {
    encoders::TExternalCommandRunner runner;
    encoders::TExtMP3EncoderModel model(encoders::kExtEncoderKey);
    TFormExtMP3Encoder dialog(model, this);
    GiveListLook(dialog);
    // Cancel in the settings dialog ends the command before a runner window is made.
    if (!dialog.Execute()) {
      return;
    }
    TFormExternalCommandProcress window(runner, this);
    GiveListLook(window);
    // The settings come from the model the dialog has just edited, so this run uses them as they
    // were on OK.
    if (FShell->RunExternal(model, runner)) {
      window.exec();
    }
  } catch (...) {
  }
}

void TFormBrimShellWindow::ExternalEncoderDecoder1Click() {
  try {
    encoders::TExtMP3EncoderModel model(encoders::kExtEncoderKey);
    TFormExtMP3Encoder dialog(model, this);
    GiveListLook(dialog);
    if (dialog.Execute()) {
      // Unlike pbToExternalEncoderClick, this command runs nothing: OK just stores the settings
      // under the key the model was made with.
      model.Save(encoders::kExtEncoderKey);
    }
  } catch (...) {
  }
}

void TFormBrimShellWindow::pbHelpClick() {
  // Opens the welcome page whatever has the focus; the context help key is the one that looks at
  // the focused control.
  dialogs::OpenHelpTopic("::/welcome.htm");
}

void TFormBrimShellWindow::miAboutClick() {
  // The text becomes "Release 1.0, Linux Edition". The first part is made a QString because two
  // plain character pointers cannot be joined with +.
  dialogs::TFormAbout about(kProductName, QString(kReleaseText) + ", " + kEditionLabel, this);
  about.Execute();
}

void TFormBrimShellWindow::ShowMissingNotice() {
  dialogs::TFormDownloadLameEnc notice(this);
  notice.Execute();
}

// --- Window events ----------------------------------------------------------------

encoders::TReplaceAnswer TFormBrimShellWindow::AskReplace(const std::string& File) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(),
                  Q(encoders::ReplaceQuestionText(File)), QMessageBox::NoButton, this);
  box.setObjectName("ReplaceQuestion");
  QPushButton* replace = box.addButton("Replace", QMessageBox::AcceptRole);
  QPushButton* all = box.addButton("Replace All", QMessageBox::AcceptRole);
  QPushButton* skip = box.addButton("Skip", QMessageBox::RejectRole);
  QPushButton* cancel = box.addButton("Cancel", QMessageBox::RejectRole);
  replace->setObjectName("btnReplace");
  all->setObjectName("btnReplaceAll");
  skip->setObjectName("btnSkip");
  cancel->setObjectName("btnCancel");
  // Enter therefore keeps the existing file and goes on, while Escape or closing the box counts as
  // Cancel. Neither can overwrite a file by accident.
  box.setDefaultButton(skip);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == replace) {
    return encoders::TReplaceAnswer::Replace;
  }
  if (box.clickedButton() == all) {
    return encoders::TReplaceAnswer::ReplaceAll;
  }
  if (box.clickedButton() == skip) {
    return encoders::TReplaceAnswer::Skip;
  }
  // Cancel, and whatever else ended the box without one of the three buttons above.
  return encoders::TReplaceAnswer::Cancel;
}

void TFormBrimShellWindow::closeEvent(QCloseEvent* Event) {
  // Converting() also holds between two files of a batch, since the progress timer stays on until
  // the batch ends.
  if (!FClosed && FShell->Converting()) {
    // A half-converted file is no result: the user decides, and a stop keeps
    // the track in the list (and the session) and removes its partial MP3.
    if (platform::ShowMessageBox(platform::TMsgDlgType::mtConfirmation, kStopAndCloseText,
                                 platform::TMsgButtons::mbYesNo) != platform::TModalResult::mrYes) {
      // Refusing the event keeps the window open, and the conversion runs on.
      Event->ignore();
      return;
    }
    // Waits while handling the pump's events, so TriggerClose can remove the partial file and
    // write the playlist before the settings and the session are saved below.
    FShell->StopForClose();
  }
  if (!FClosed) {
    // Set before saving, so a second close event or the destructor does not save again.
    FClosed = true;
    FShell->FormClose();
    FShell->FormDestroy();
  }
  FProgress->hide();
  Event->accept();
}

void TFormBrimShellWindow::resizeEvent(QResizeEvent* Event) {
  QMainWindow::resizeEvent(Event);
  int w = width(), h = height();
  TFormBrimShell::ConstrainSize(w, h);
  // resize() leads back into this handler with the corrected size, which then passes the test, so
  // the nesting ends there.
  if (w != width() || h != height()) {
    resize(w, h);
  }
  // Works on a copy of the whole record so that the stored position survives. The size is read
  // again from the widget because the correction above may have changed it.
  TBounds b = FShell->Bounds;
  b.Width = width();
  b.Height = height();
  FShell->SetBounds(b);
}

void TFormBrimShellWindow::moveEvent(QMoveEvent* Event) {
  QMainWindow::moveEvent(Event);
  TBounds b = FShell->Bounds;
  b.Left = x();
  b.Top = y();
  FShell->SetBounds(b);
}

void TFormBrimShellWindow::dragEnterEvent(QDragEnterEvent* Event) {
  // Accepts a drag that carries URLs of whatever kind; dropEvent sorts out which of them are
  // files.
  if (Event->mimeData()->hasUrls()) {
    Event->acceptProposedAction();
  }
}

void TFormBrimShellWindow::dropEvent(QDropEvent* Event) {
  std::vector<std::string> files;
  for (const QUrl& u : Event->mimeData()->urls()) {
    // Links to something other than a local file, such as a web page dragged from a browser, are
    // left out, as they have no path to add.
    if (u.isLocalFile()) {
      files.push_back(S(u.toLocalFile()));
    }
  }
  FShell->AddFiles(files);
  Event->acceptProposedAction();
}

} // namespace brimla::shell
