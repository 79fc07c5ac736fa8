#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTextBrowser>
#include <cstdlib>
#include <filesystem>

#include "DialogTestSupport.h"
#include "dialogs/FontColor.h"
#include "dialogs/Help.h"
#include "dialogs/OutputFolder.h"
#include "platform/HelpFiles.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace brimla;

namespace {

// Removes an environment variable for its lifetime.
class UnsetEnv {
public:
  explicit UnsetEnv(const char* Name) : FName(Name) {
    if (const char* old = std::getenv(Name)) {
      // Kept apart from the text, so that a variable set to an empty string is put back while one
      // that was absent stays absent.
      FHad = true;
      // Copied before the unsetenv below, because the pointer from getenv need not stay good once
      // the environment changes.
      FOld = old;
    }
    unsetenv(Name);
  }
  ~UnsetEnv() {
    if (FHad) {
      setenv(FName.c_str(), FOld.c_str(), 1);
    }
  }

private:
  std::string FName;
  bool FHad = false;
  std::string FOld;
};

class HelpFilesTest : public ::testing::Test {
protected:
  // Some names carry capitals, so that a lookup has to return the spelling on disk and not the one
  // in the topic.
  void SetUp() override {
    test::WriteFileBytes(Dir.File("welcome.htm"), "<html>welcome</html>");
    test::WriteFileBytes(Dir.File("MP3Options.htm"), "<html>options</html>");
    test::WriteFileBytes(Dir.File("FontBackground.htm"), "<html>font</html>");
    test::WriteFileBytes(Dir.File("outputfolder.htm"), "<html>folder</html>");
    fs::create_directory(Dir.File("sub.htm"));
  }
  // Declared before Env, which takes its path. Members end in reverse order, so the variable is
  // restored while the folder object still exists.
  test::TempDir Dir;
  test::ScopedEnv Env{"BRIMLA_HELP_DIR", Dir.Path()};
};

TEST_F(HelpFilesTest, TopicsFindTheirPageWhateverTheCase) {
  struct Case {
    const char* Topic;
    const char* File; // "" for none
  } cases[] = {
      {"::/welcome.htm", "welcome.htm"},
      {"welcome.htm", "welcome.htm"},
      {"BrimlaLameEncoder.chm::/welcome.htm", "welcome.htm"},
      {"::/mp3options.htm", "MP3Options.htm"},
      {"::/MP3Options.htm", "MP3Options.htm"},
      {"::/WELCOME.HTM", "welcome.htm"},
      {"::/missing.htm", ""},
      {"::/", ""},
      {"", ""},
      {"::/sub.htm", ""},          // a folder is no page
      {"::/../welcome.htm", ""},   // only names inside the help folder
      {"::/x/../welcome.htm", ""}, //
  };
  for (const Case& c : cases) {
    // An empty File stands for no page, which HelpTopicPath reports as an empty string. Otherwise
    // the full path is expected: "::/mp3options.htm" has to give the path ending in
    // MP3Options.htm.
    const std::string expected = *c.File ? Dir.File(c.File) : std::string();
    EXPECT_EQ(platform::HelpTopicPath(c.Topic), expected) << c.Topic;
  }
}

TEST_F(HelpFilesTest, MissingFolderGivesNoPageAndHelpDoesNothing) {
  // Overrides the fixture's value for this test only; as a local it ends before the fixture's own
  // Env, so the two restore in the right order.
  test::ScopedEnv missing("BRIMLA_HELP_DIR", Dir.File("no-such-folder"));
  EXPECT_EQ(platform::HelpTopicPath("::/welcome.htm"), "");
  test::BrowserStandIn browser;
  EXPECT_FALSE(dialogs::OpenHelpTopic("::/welcome.htm"));
  EXPECT_TRUE(browser.Opened().isEmpty());
}

TEST_F(HelpFilesTest, OpenHelpTopicOpensThePageFile) {
  test::BrowserStandIn browser;
  EXPECT_TRUE(dialogs::OpenHelpTopic("::/mp3options.htm"));
  EXPECT_EQ(browser.Opened(),
            QUrl::fromLocalFile(QString::fromStdString(Dir.File("MP3Options.htm"))));
}

// A program with pages of its own finds them in its subfolder, and only there;
// the pages at the top stay the encoder shell's.
TEST_F(HelpFilesTest, ProgramSubfolderKeepsItsOwnPages) {
  fs::create_directory(Dir.File("recorder"));
  test::WriteFileBytes(Dir.File("recorder/Welcome.htm"), "<html>recorder</html>");
  test::WriteFileBytes(Dir.File("recorder/meters.htm"), "<html>meters</html>");
  // An unknown program such as "player" gets no page, although the top folder has a welcome.htm.
  // "recorder/.." leads back to that top folder, so plain joining of the path would find the page
  // there.
  struct Case {
    const char* Topic;
    const char* Program;
    const char* File;
  } cases[] = {
      {"::/welcome.htm", "", "welcome.htm"},
      {"::/welcome.htm", "recorder", "recorder/Welcome.htm"},
      {"BrimlaAudioRecorder.chm::/METERS.htm", "recorder", "recorder/meters.htm"},
      {"::/meters.htm", "", ""},
      {"::/MP3Options.htm", "recorder", ""},
      {"::/welcome.htm", "player", ""},
      {"::/welcome.htm", "..", ""},
      {"::/welcome.htm", "recorder/..", ""},
  };
  for (const Case& c : cases) {
    const std::string expected = *c.File ? Dir.File(c.File) : std::string();
    EXPECT_EQ(platform::HelpTopicPath(c.Topic, c.Program), expected) << c.Topic << " " << c.Program;
  }
  test::BrowserStandIn browser;
  EXPECT_TRUE(dialogs::OpenHelpTopic("::/meters.htm", "recorder"));
  EXPECT_EQ(browser.Opened(),
            QUrl::fromLocalFile(QString::fromStdString(Dir.File("recorder/meters.htm"))));
}

// The recorder's pages of the source tree are there and link only to pages
// that exist.
TEST(HelpPages, RecorderPagesExistAndTheirLinksResolve) {
  const fs::path folder = fs::path(BRIMLA_SOURCE_HELPDIR) / "recorder";
  for (const char* page :
       {"welcome.htm", "sliders.htm", "tracklist.htm", "meters.htm", "remote.htm", "menus.htm"}) {
    const fs::path file = folder / page;
    // Fatal, because the page is read on the next line.
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    for (const std::string& link : test::LocalLinks(test::ReadFileBytes(file.string()))) {
      EXPECT_TRUE(fs::is_regular_file(folder / link)) << page << " links to " << link;
    }
  }
}

// Without a browser (xdg-open missing or failing) the page opens in the
// program's own help window.
TEST_F(HelpFilesTest, WithoutABrowserThePageOpensInTheHelpWindow) {
  // This folder becomes the whole PATH, so an xdg-open installed on the machine cannot be found.
  const std::string bin = Dir.File("bin");
  fs::create_directory(bin);
  struct Case {
    const char* What;
    const char* XdgOpen; // script body, nullptr for none
    const char* Topic;
    const char* File;
  } cases[] = {
      {"xdg-open missing", nullptr, "::/welcome.htm", "welcome.htm"},
      {"xdg-open failing", "#!/bin/sh\nexit 3\n", "::/outputfolder.htm", "outputfolder.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Clears what an earlier case left; removing a file that is not there is no error.
    fs::remove(bin + "/xdg-open");
    if (c.XdgOpen) {
      test::WriteFileBytes(bin + "/xdg-open", c.XdgOpen);
      // Without the execute bit the script could not run, and the case would no longer test an
      // xdg-open that starts and then fails.
      fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    }
    test::ScopedEnv path("PATH", bin);
    ASSERT_TRUE(dialogs::OpenHelpTopic(c.Topic));
    QTextBrowser* browser = nullptr;
    // OpenHelpTopic may return before the help window exists, so events are handled until it does.
    // The bound turns a window that never comes into a failed assertion instead of a hang.
    for (int i = 0; i < 500 && !(browser = dialogs::HelpWindowBrowser()); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The browser found may be the one from the previous case, still showing welcome.htm, so its
    // source is waited for as well.
    for (int i = 0;
         i < 500 && browser &&
         browser->source() != QUrl::fromLocalFile(QString::fromStdString(Dir.File(c.File)));
         ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->source(), QUrl::fromLocalFile(QString::fromStdString(Dir.File(c.File))));
    EXPECT_TRUE(browser->window()->isVisible());
  }
  dialogs::HelpWindowBrowser()->window()->close();
}

TEST_F(HelpFilesTest, HelpButtonsOpenTheirDialogsTopic) {
  dialogs::TFormFontColor font;
  dialogs::TFormOutputFolder folder;
  struct Case {
    QDialog* Dialog;
    const char* File;
  } cases[] = {{&font, "FontBackground.htm"}, {&folder, "outputfolder.htm"}};
  for (const Case& c : cases) {
    test::BrowserStandIn browser;
    auto* help = c.Dialog->findChild<QPushButton*>("btnHelp");
    ASSERT_NE(help, nullptr) << c.File;
    help->click();
    EXPECT_EQ(browser.Opened(), QUrl::fromLocalFile(QString::fromStdString(Dir.File(c.File))))
        << c.File;
  }
}

// Without $BRIMLA_HELP_DIR the folder beside an installed program wins over
// the source tree's help folder.
TEST(HelpFolder, InstalledLayoutThenSourceTree) {
  UnsetEnv noEnv("BRIMLA_HELP_DIR");
  // On Linux this link names the running executable. For /b/tests/t the share folder becomes
  // /b/share and the help folder /b/share/brimla/help.
  const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path share = (exeDir / ".." / "share").lexically_normal();
  const fs::path installed = share / "brimla" / "help";
  // The test ends with a recursive delete, so it must not start when a real help folder is there.
  ASSERT_FALSE(fs::exists(installed)) << "the test makes and removes " << installed;
  // The first folder the test makes, removed with what is below it at the end.
  fs::path made = share;
  // Goes down one part at a time to the first missing folder: if share exists but share/brimla
  // does not, made ends as share/brimla and share is kept. The assertion above guarantees that the
  // loop ends.
  while (fs::exists(made)) {
    made /= installed.lexically_relative(made).begin()->string();
  }

  const std::string source = fs::is_directory(BRIMLA_SOURCE_HELPDIR) ? BRIMLA_SOURCE_HELPDIR : "";
  EXPECT_EQ(platform::HelpFolder(), source);

  fs::create_directories(installed);
  test::WriteFileBytes((installed / "Welcome.htm").string(), "<html></html>");
  // The answer has to change within one process, so HelpFolder must not keep its first result.
  EXPECT_EQ(platform::HelpFolder(), installed.string());
  EXPECT_EQ(platform::HelpTopicPath("::/welcome.htm"), (installed / "Welcome.htm").string());
  // The checks since the folders were made are EXPECTs, so a failed one still reaches this
  // clean-up.
  fs::remove_all(made);
}

} // namespace
