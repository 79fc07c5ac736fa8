// The encoder shell's main window under the offscreen platform: its menus,
// short-cuts, buttons and hints, the size rule, and Encode from the menu
// running a whole batch through the Qt event loop.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <filesystem>

#include "../dialogs/DialogTestSupport.h"
#include "../encoders/EncoderTestSupport.h"
#include "../shell/ShellTestSupport.h"
#include "dialogs/PictureButton.h"
#include "dialogs/QtPlatform.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "shell/FormBrimShell.h"
#include "shell/FormProgress.h"
#include "support/TestSupport.h"

using namespace brimla;
using namespace brimla::shell;
using namespace brimla::test;
namespace fs = std::filesystem;

namespace {

// The shell's test settings, with the Qt hooks of a running program; boxes
// are still counted, never shown.
class WindowEnv : public ShellEnv {
public:
  // ShellEnv's constructor has already run here, so the test's registry file, folder and first
  // message hook are in place before the Qt platform goes in.
  WindowEnv() {
    dialogs::InstallQtPlatform();
    // Takes the place of the hook ShellEnv set. The hook it returns is dropped on purpose:
    // ShellEnv kept the one from before the test and puts that back in its destructor.
    platform::SetMessageHook([this](const platform::TMessageRequest& R) {
      Boxes.push_back(R.Text);
      // A fixed No, so setting Answer has no effect on boxes that come through this hook.
      return platform::TModalResult::mrNo;
    });
    Installed();
    // Keeps the session list in the temporary folder, where a test can read it back.
    Reg().WriteString(kShellKey, "SessionFile", Dir.File("session.m3u"));
  }
  // Runs before ShellEnv's destructor, so the Qt platform goes first, then the old message hook,
  // folder and registry come back.
  ~WindowEnv() { dialogs::UninstallQtPlatform(); }
};

// Polls Done between short rounds of event handling. The time limit is checked only between
// rounds, so one slow handler can overrun it. Done runs once more for the result, so it must bear
// being called again after it has been true.
bool RunEventsUntil(const std::function<bool()>& Done, int Milliseconds) {
  QElapsedTimer t;
  t.start();
  while (!Done() && t.elapsed() < Milliseconds) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return Done();
}

// Compares the title with its "&" included, as in "&Edit". Gives null when no menu matches, so
// callers check before use.
QMenu* MenuTitled(QMenuBar* Bar, const QString& Title) {
  for (QAction* a : Bar->actions()) {
    if (a->menu() && a->text() == Title) {
      return a->menu();
    }
  }
  return nullptr;
}

} // namespace

TEST(FormBrimShellWindow, MenusShortcutsButtonsAndHints) {
  WindowEnv env;
  TFormBrimShellWindow w;
  w.FormCreate();
  EXPECT_EQ(w.windowTitle(), "Brimla Audio Converter, Release 1.0, Linux Edition");

  struct Item {
    const char* Menu;
    const char* Caption;
    const char* Shortcut;
  };
  // An empty short-cut means the action must have none. Captions carry their "&" marks and are
  // compared exactly.
  const Item items[] = {
      {"Track &List", "&Load", ""},           {"Track &List", "&Save", ""},
      {"Track &List", "Save &As", ""},        {"Track &List", "E&xit", ""},
      {"&Edit", "&Audio File Options", ""},   {"&Edit", "&Add", "Ctrl+A"},
      {"&Edit", "&Encode", "Ctrl+R"},         {"&Edit", "&Remove", "Del"},
      {"&Edit", "&Remove All", ""},           {"&Options", "External Encoder/Decoder", "Ctrl+E"},
      {"&Options", "&MP3 Options", "Ctrl+M"}, {"&Options", "&Output Folder", "Ctrl+0"},
      {"&Options", "&Font", "Ctrl+F"},        {"&Help", "&About", ""},
      {"&Help", "&Index", "Ctrl+H"},
  };
  for (const Item& i : items) {
    SCOPED_TRACE(std::string(i.Menu) + " / " + i.Caption);
    QMenu* menu = MenuTitled(w.menuBar(), i.Menu);
    ASSERT_NE(menu, nullptr);
    QAction* found = nullptr;
    for (QAction* a : menu->actions()) {
      // Takes the first action with the caption, but lets a later one with the wanted short-cut
      // replace it. A caption used twice thus still finds its match, while a wrong short-cut
      // leaves an action in found and shows up in the comparison below instead of as a missing
      // item.
      if (a->text() == i.Caption && (!found || a->shortcut().toString() == i.Shortcut)) {
        found = a;
      }
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->shortcut().toString(), QString(i.Shortcut));
  }

  struct Hint {
    dialogs::TPictureButton* Button;
    const char* Text;
  };
  const Hint hints[] = {
      {w.pbConvert, "Encode th efiles in the track list"},
      {w.pbStop, "Stop the encoding"},
      {w.pbOPen, "Add wave files to the track list"},
      {w.pbSaveFolder, "Select Outpur Folder"},
      {w.pbLameOptions, "Options for the Lame Encoder"},
      {w.pbRemove, "Remove the selected file(s) in the track list"},
      {w.pbRemoveAll, "Clear the track list"},
  };
  for (const Hint& h : hints) {
    EXPECT_EQ(h.Button->toolTip(), QString(h.Text));
  }
  EXPECT_EQ(w.sbLoad->toolTip(), "Read the Table Of Tocens again");
  EXPECT_EQ(w.sbFont->toolTip(), "Edit font and color");
  EXPECT_EQ(w.sbHelp->toolTip(), "Open the help file.");
  EXPECT_EQ(w.lbOriginals->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(w.lbOriginals->palette().color(QPalette::Base), QColor(Qt::black));
  EXPECT_EQ(w.lbOriginals->palette().color(QPalette::Text), QColor(0, 255, 0));
  // Nothing is being encoded yet, so there is nothing to stop.
  EXPECT_FALSE(w.pbStop->isEnabled());

  // A window dragged smaller springs back to 569 x 200.
  w.show();
  w.resize(300, 100);
  // Lets the events caused by the resize run before the size is read.
  QApplication::processEvents();
  EXPECT_GE(w.width(), 569);
  EXPECT_GE(w.height(), 200);
  w.close();
}

TEST(FormBrimShellWindowThreaded, EncodeFromTheMenuRunsTheBatch) {
  if (!HaveProgram("lame")) {
    GTEST_SKIP() << "lame missing";
  }
  WindowEnv env;
  TFormBrimShellWindow w;
  w.show();
  w.FormCreate();
  TFormBrimShell& s = w.Shell();
  s.Options.SetEncoderType(encoders::TBMMP3EncoderType::bmetLameEnc);
  s.SelectEncoderOutput(1);
  fs::create_directories(env.Dir.File("out"));
  s.SetOutputFolder(env.Dir.File("out"));
  EXPECT_EQ(w.lblOutputFolder->text().toStdString(), env.Dir.File("out"));
  for (const char* name : {"one", "two"}) {
    WriteWav(env.Dir.File(std::string(name) + ".wav"), MakeSweep(44100, 2, 2.0));
    s.AddFile(env.Dir.File(std::string(name) + ".wav"));
  }
  EXPECT_EQ(w.lbOriginals->model()->rowCount(), 2);

  // Latched inside the wait below, because the progress window is hidden again by the time the
  // batch has ended.
  bool sawProgress = false;
  w.miEncode->trigger();
  // The condition is tested once before any event is handled, so the menu action must have started
  // the batch by the time trigger() returns; otherwise the wait would end at once with sawProgress
  // false. Both the trigger and the batch must be finished, so a closed trigger alone does not end
  // it.
  ASSERT_TRUE(RunEventsUntil(
      [&] {
        sawProgress = sawProgress || w.Progress()->isVisible();
        return !s.Trigger.IsOpened() && !s.Batching();
      },
      120000));
  EXPECT_TRUE(sawProgress) << "the progress window shows while the batch runs";
  EXPECT_FALSE(w.Progress()->isVisible());
  // Converted files leave the list: two lines before the run, none after it.
  EXPECT_EQ(w.lbOriginals->model()->rowCount(), 0);
  EXPECT_TRUE(w.pbConvert->isEnabled());
  EXPECT_FALSE(w.pbStop->isEnabled());
  EXPECT_TRUE(fs::exists(env.Dir.File("out/one.mp3")));
  EXPECT_TRUE(fs::exists(env.Dir.File("out/two.mp3")));
  EXPECT_TRUE(fs::exists(env.Dir.File("out/playlist.m3u")));
  // The hook records each box it answers, so an empty list means the run asked nothing.
  EXPECT_TRUE(env.Boxes.empty());
  EXPECT_EQ(w.statusBar()->currentMessage().toStdString(),
            "Finished: 2 files converted, in " + env.Dir.File("out") + ".");
  w.close();
}

// Closing the window during a batch asks first; No keeps everything going,
// Yes stops the file (its line stays in the session, its partial MP3 goes)
// and the windows close.
TEST(FormBrimShellWindowThreaded, ClosingDuringABatchAsksThenStops) {
  if (!HaveProgram("lame")) {
    GTEST_SKIP() << "lame missing";
  }
  WindowEnv env;
  std::vector<std::string> asked;
  platform::TModalResult answer = platform::TModalResult::mrNo;
  // Replaces WindowEnv's hook and reads answer by reference, so the assignment further down
  // changes the reply to the next box. The window is declared after asked and answer and so is
  // destroyed before them.
  platform::SetMessageHook([&](const platform::TMessageRequest& R) {
    asked.push_back(R.Text);
    return answer;
  });
  TFormBrimShellWindow w;
  w.show();
  w.FormCreate();
  TFormBrimShell& s = w.Shell();
  s.Options.SetEncoderType(encoders::TBMMP3EncoderType::bmetLameEnc);
  s.SelectEncoderOutput(1);
  s.SetOutputFolder(env.Dir.File("out"));
  const std::string wav = env.Dir.File("long.wav");
  // 30.0 here against 2.0 in the batch test: the file must still be encoding when the window is
  // closed.
  WriteWav(wav, MakeSweep(44100, 2, 30.0));
  s.AddFile(wav);
  w.miEncode->trigger();
  // Waits until the encoding is well under way, so that the close meets a file in progress and not
  // one about to start.
  ASSERT_TRUE(RunEventsUntil([&] { return s.Trigger.Position() > 50000; }, 60000));

  EXPECT_FALSE(w.close());
  // Comparing the whole list also proves that the question came up just once.
  ASSERT_EQ(asked, std::vector<std::string>{"A file is being converted. Stop and close?"});
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(s.Trigger.IsOpened()) << "No keeps the file going";

  answer = platform::TModalResult::mrYes;
  // No events are run between this call and the checks below, so the stop, the removal of the
  // partial MP3 and the session file must all be complete when close() returns.
  EXPECT_TRUE(w.close());
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.Progress()->isVisible());
  EXPECT_FALSE(s.Trigger.IsOpened());
  EXPECT_FALSE(s.Batching());
  EXPECT_FALSE(fs::exists(env.Dir.File("out/long.mp3")));
  EXPECT_NE(ReadFileBytes(env.Dir.File("session.m3u")).find(wav), std::string::npos);
}

// The question before a run writes over an existing file, and its four answers.
// The controller's boxes are the window's: the first-run prompt comes up
// with its type and buttons, and the window's answer decides.
TEST(FormBrimShellWindow, ShowsTheControllersBoxesWithTheirAnswers) {
  WindowEnv env;
  // Undoes what WindowEnv set, so that FormCreate takes the first-run path.
  env.Reg().DeleteValue(kShellKey, "Installed");
  std::vector<platform::TMessageRequest> asked;
  platform::SetMessageHook([&](const platform::TMessageRequest& R) {
    asked.push_back(R);
    return platform::TModalResult::mrNo;
  });
  TFormBrimShellWindow w;
  int optionsShown = 0;
  // Replaces the window's handler after construction and before FormCreate, so that a wrong turn
  // is counted instead of opening a dialog.
  w.Shell().OnShowMP3Options = [&] {
    ++optionsShown;
    return false;
  };
  w.FormCreate();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Text, FirstRunText());
  EXPECT_EQ(asked[0].Type, platform::TMsgDlgType::mtInformation);
  EXPECT_EQ(asked[0].Buttons, platform::TMsgButtons::mbYesNo);
  EXPECT_EQ(optionsShown, 0) << "No keeps the default options";
  // The default is false, so this passes only if FormCreate wrote the value back, even though the
  // answer was No.
  EXPECT_TRUE(env.Reg().ReadBool(kShellKey, "Installed", false));
}

TEST(FormBrimShellWindow, ReplaceQuestionHasFourAnswers) {
  WindowEnv env;
  TFormBrimShellWindow w;
  w.show();
  const std::pair<const char*, encoders::TReplaceAnswer> cases[] = {
      {"btnReplace", encoders::TReplaceAnswer::Replace},
      {"btnReplaceAll", encoders::TReplaceAnswer::ReplaceAll},
      {"btnSkip", encoders::TReplaceAnswer::Skip},
      {"btnCancel", encoders::TReplaceAnswer::Cancel},
  };
  for (const auto& [button, want] : cases) {
    SCOPED_TRACE(button);
    QString text;
    // AskReplace does not return until the question is answered, so the click is queued first and
    // runs inside the question's own event loop. The button name is copied by an init-capture
    // because a plain capture of a structured binding is not allowed before C++20.
    QTimer::singleShot(0, [&, name = button] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        // Hidden top-level widgets are listed too, so the visibility test keeps a question left
        // from an earlier round from being clicked.
        if (top->objectName() == "ReplaceQuestion" && top->isVisible()) {
          // qt_msgbox_label is the object name QMessageBox gives its text label. The text is read
          // before the click, while the box is still open.
          text = top->findChild<QLabel*>("qt_msgbox_label")->text();
          top->findChild<QPushButton*>(name)->click();
        }
      }
    });
    EXPECT_EQ(w.AskReplace("/music/song.wav"), want);
    EXPECT_EQ(text.toStdString(),
              "The file \"/music/song.wav\" already exists.\nDo you want to replace it?");
  }
  w.close();
}

TEST(FormBrimShellWindow, HelpOpensThePageOfTheFocusedControl) {
  WindowEnv env;
  std::filesystem::create_directories(env.Dir.File("help"));
  for (const char* page : {"welcome.htm", "buttons.htm", "MP3Options.htm"}) {
    WriteFileBytes(env.Dir.File(std::string("help/") + page), "<html></html>");
  }
  ScopedEnv helpDir("BRIMLA_HELP_DIR", env.Dir.File("help"));
  BrowserStandIn browser;
  TFormBrimShellWindow w;
  w.show();
  w.activateWindow();
  // A widget gets the application's focus only when its window is active, and the cases below
  // depend on focusWidget().
  QApplication::setActiveWindow(&w);
  w.FormCreate();

  w.pbHelp->click();
  EXPECT_EQ(browser.Opened().fileName(), "welcome.htm");

  QAction* contextHelp = nullptr;
  for (QAction* a : w.actions()) {
    // Looks among the actions added to the window itself and finds the help action by its standard
    // key, as it is not reached through a member.
    if (a->shortcut() == QKeySequence(QKeySequence::HelpContents)) {
      contextHelp = a;
    }
  }
  ASSERT_NE(contextHelp, nullptr);
  struct Case {
    QWidget* Focus;
    const char* Page;
  };
  // Each page differs from the one opened just before it (welcome, MP3Options, buttons, welcome),
  // so a trigger that opened nothing could not pass on the previous result.
  const Case cases[] = {{w.pbLameOptions, "MP3Options.htm"},
                        {w.pbConvert, "buttons.htm"},
                        {w.lbOriginals, "welcome.htm"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Page);
    c.Focus->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), c.Focus);
    // Triggered directly and not by a click, which could move the focus that selects the page.
    contextHelp->trigger();
    EXPECT_EQ(browser.Opened().fileName(), c.Page);
  }
  w.close();
}
