// The main window's menus and tool bar, and where their commands go.
#include "recorder/FormAudioRecorderMain.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QToolBar>
#include <QUrl>

#include "dialogs/Help.h"
#include "dialogs/MainWindowParts.h"
#include "platform/MessageBox.h"

namespace brimla::recorder {

namespace {

constexpr const char* kHomePage = "https://brimla.org/";
// Opened through the same call as the home page: the mailto: scheme is what makes the desktop
// start a mail program instead of a browser, so it has to stay in front of the address.
constexpr const char* kSupportMail = "mailto:support@brimla.org";

} // namespace

// Makes the tool bar's actions, keeps them in the window's members and wires them. FRec must
// already hold the controller, which is dereferenced here. The tool actions are separate objects
// from the menu items with the same effect: sbNew and miNew both end in miNewClick, but disabling
// or hiding one leaves the other as it was.
void TFormAudioRecorderMainWindow::BuildToolBar() {
  ToolBar = dialogs::AddToolsBar(this, 18);
  sbNew = dialogs::AddToolAction(ToolBar, "sbNew", "Clear", "document-new", QStyle::SP_FileIcon,
                                 "Clear the track list");
  const dialogs::TCommonTools tools = dialogs::AddCommonTools(ToolBar, "sbEmail");
  sbFont = tools.Font;
  sbBrowser = tools.Browser;
  sbEmail = tools.Mail;
  sbHelp = tools.Help;

  // The handlers keep a reference to the controller itself, not to FRec. Pointing FRec at another
  // object later would leave them all calling the destroyed one.
  TFormAudioRecorderMain& rec = *FRec;
  connect(sbNew, &QAction::triggered, this, [&rec] { rec.miNewClick(); });
  connect(sbFont, &QAction::triggered, this, [this] { miFontClick(); });
  connect(sbHelp, &QAction::triggered, this, [this] { miIndexClick(); });
  connect(sbBrowser, &QAction::triggered, this, [] { dialogs::OpenUrl(kHomePage); });
  connect(sbEmail, &QAction::triggered, this, [] { dialogs::OpenUrl(kSupportMail); });
}

// Creates every menu first and then connects the items, so the members are set before the wiring
// reads them. Like BuildToolBar it needs FRec filled. A new item's key must differ from those
// already given out here, the window key at the end included, since a key shared by two actions
// fires neither.
void TFormAudioRecorderMainWindow::BuildMenus() {
  using dialogs::AddMenuItem;
  mnSession = dialogs::AddMenu(this, "&Session", "mnSession");
  // Ctrl+W clears the track list here and does not close the window; Ctrl+N belongs to Next below.
  miNew = AddMenuItem(mnSession, "miNew", "&Clear", QKeySequence("Ctrl+W"));
  miDestination = AddMenuItem(mnSession, "miDestination", "&Destination");
  // Hidden, not left out: the pointer stays valid and the item is still connected below, to the
  // same dialog as General Options.
  miDestination->setVisible(false);
  miEmptyFolder = AddMenuItem(mnSession, "miEmptyFolder", "&Empty Folder");
  miEmptyFolder->setVisible(false);
  ExporttoM3UList1 = AddMenuItem(mnSession, "ExporttoM3UList1", "&Export to M3U List");
  mnSession->addSeparator();
  miExit = AddMenuItem(mnSession, "miExit", "E&xit");

  mnInput = dialogs::AddMenu(this, "&Input", "mnInput");
  // The underlined letter is R because Play, in the same menu, takes P.
  miPrevious = AddMenuItem(mnInput, "miPrevious", "P&revious", QKeySequence("Ctrl+R"));
  miPlay = AddMenuItem(mnInput, "miPlay", "&Play", QKeySequence("Ctrl+P"));
  miNext = AddMenuItem(mnInput, "miNext", "&Next", QKeySequence("Ctrl+N"));
  mnInput->addSeparator();
  miRecordSplit = AddMenuItem(mnInput, "miRecordSplit", "Record/Split", QKeySequence(Qt::Key_F12));
  Rename1 = AddMenuItem(mnInput, "Rename1", "&Rename");
  miEdit = AddMenuItem(mnInput, "miEdit", "&Edit");
  miEdit->setVisible(false);
  miStop = AddMenuItem(mnInput, "miStop", "Stop", QKeySequence(Qt::Key_F10));

  mnMP3 = dialogs::AddMenu(this, "MP3", "mnMP3");
  miMP3Encoder = AddMenuItem(mnMP3, "miMP3Encoder", "Convert Files to MP3", QKeySequence("Ctrl+M"));

  // The menu and General Options cannot share Ctrl+G (a key on two actions
  // fires neither): the menu opens with Alt+O, General Options takes Ctrl+G.
  mnOptions = dialogs::AddMenu(this, "&Options", "mnOptions");
  miAudioSourceData = AddMenuItem(mnOptions, "miAudioSourceData", "Audio &Source Data");
  miInputDevice = AddMenuItem(mnOptions, "miInputDevice", "&Devices", QKeySequence("Ctrl+D"));
  miDisableTimeCounters = AddMenuItem(mnOptions, "miDisableTimeCounters", "Disable time counters");
  // Qt flips the check mark before triggered fires, and the handler below passes no state on.
  // Setting the mark from code with setChecked emits toggled but not triggered, so it does not
  // call the controller back.
  miDisableTimeCounters->setCheckable(true);
  miFilters = AddMenuItem(mnOptions, "miFilters", "&Filters");
  miFilters->setVisible(false);
  miFont = AddMenuItem(mnOptions, "miFont", "&Font", QKeySequence("Ctrl+F"));
  miGeneralOptions =
      AddMenuItem(mnOptions, "miGeneralOptions", "&General Options", QKeySequence("Ctrl+G"));
  miTimer = AddMenuItem(mnOptions, "miTimer", "&Timer");
  miTrackNames = AddMenuItem(mnOptions, "miTrackNames", "Track &Names");
  miMeasureNoiseFloor = AddMenuItem(mnOptions, "miMeasureNoiseFloor", "&Measure noise floor");
  miShowSplitLog = AddMenuItem(mnOptions, "miShowSplitLog", "Show split &log");

  mnHelp = dialogs::AddMenu(this, "&Help", "mnHelp");
  miAbout = AddMenuItem(mnHelp, "miAbout", "&About");
  miIndex = AddMenuItem(mnHelp, "miIndex", "&Index", QKeySequence("Ctrl+H"));
  miFAQ = AddMenuItem(mnHelp, "miFAQ", "&FAQ");

  TFormAudioRecorderMain& rec = *FRec;
  connect(miNew, &QAction::triggered, this, [&rec] { rec.miNewClick(); });
  connect(miDestination, &QAction::triggered, this, [&rec] { rec.miGeneralOptionsClick(); });
  // Goes through close(), so Exit passes the same closeEvent as the window's own close button, and
  // that handler can still refuse.
  connect(miExit, &QAction::triggered, this, [this] { close(); });
  connect(miPrevious, &QAction::triggered, this, [&rec] { rec.sbPreviousClick(); });
  connect(miPlay, &QAction::triggered, this, [&rec] { rec.sbPlayClick(); });
  connect(miNext, &QAction::triggered, this, [&rec] { rec.sbNextClick(); });
  // One call serves both starting and splitting: the item does not say which is meant, the
  // controller has to tell from its own state.
  connect(miRecordSplit, &QAction::triggered, this, [&rec] { rec.sbRecordClick(); });
  connect(miStop, &QAction::triggered, this, [&rec] { rec.sbStopClick(); });
  connect(miInputDevice, &QAction::triggered, this, [&rec] { rec.miInputDeviceClick(); });
  connect(miDisableTimeCounters, &QAction::triggered, this,
          [&rec] { rec.miDisableTimeCountersClick(); });
  connect(miFont, &QAction::triggered, this, [this] { miFontClick(); });
  connect(miGeneralOptions, &QAction::triggered, this, [&rec] { rec.miGeneralOptionsClick(); });
  connect(miMeasureNoiseFloor, &QAction::triggered, this,
          [&rec] { rec.miMeasureNoiseFloorClick(); });
  connect(miShowSplitLog, &QAction::triggered, this, [&rec] {
    // The path is asked for at each click, not when the menu is built, so a changed location is
    // followed.
    const QString path = QString::fromStdString(rec.SplitLogPath());
    // Tested first, so that a log not yet written gives a message with the expected path instead
    // of going on to the desktop or the help window.
    if (!QFileInfo::exists(path)) {
      platform::ShowMessageBox(platform::TMsgDlgType::mtInformation,
                               "There is no split log yet:\n" + path.toStdString());
      return;
    }
    // The desktop's editor, else the help window shows the plain text.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
      // Reached only when openUrl returns false. True means that the desktop took the request, not
      // that an editor really showed the file, so a later failure there does not lead here.
      dialogs::ShowHelpWindow(QUrl::fromLocalFile(path));
    }
  });
  connect(miAbout, &QAction::triggered, this, [this] { miAboutClick(); });
  connect(miIndex, &QAction::triggered, this, [this] { miIndexClick(); });
  // Export to M3U List, Rename, Convert Files to MP3, Audio Source Data, Timer,
  // Track Names and FAQ come with their dialogs and the list commands.

  QAction* contextHelp = dialogs::AddWindowKey(this, "ContextHelp", QKeySequence::HelpContents);
  // The standard help key, F1 on most desktops, depends on the focus, while Index and the tool
  // bar's help button both go to miIndexClick.
  connect(contextHelp, &QAction::triggered, this, [this] { ContextHelp(); });
}

} // namespace brimla::recorder
