/*
 * Checks two dialogs, the notice about missing LAME files and the About box, by reading their
 * widgets and clicking their buttons. The notice's fixture records the addresses it would open and
 * catches its message boxes, so no browser starts and no box waits for an answer. Most clicks go
 * to a notice that was never shown; only the tests of closing run a dialog through Execute, with a
 * timer queued first to press the button. The download address lives in the registry, which
 * outlasts a single test, so the fixture clears it before and after.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "DialogTestSupport.h"
#include "dialogs/About.h"
#include "dialogs/DownloadLameEnc.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

using namespace brimla;
using dialogs::TFormDownloadLameEnc;

namespace {

constexpr const char* kKey = "SOFTWARE\\Brimla\\Brimla MP3 Encoder";

// Gathers label texts, then button texts, from the whole widget tree, since findChildren also
// searches nested children.
QStringList TextsOf(const QWidget& W) {
  QStringList texts;
  for (const QLabel* label : W.findChildren<QLabel*>()) {
    texts << label->text();
  }
  for (const QPushButton* button : W.findChildren<QPushButton*>()) {
    texts << button->text();
  }
  return texts;
}

class DownloadLameEncTest : public ::testing::Test {
protected:
  DownloadLameEncTest() {
    platform::Registry::CurrentUser().DeleteValue(kKey, "LameDownloadUrl");
    // The address is recorded before the result is returned, so failed attempts count in Opened as
    // well.
    Notice.OpenUrl = [this](const QUrl& Url) {
      Opened.push_back(Url);
      return OpenSucceeds;
    };
  }
  // Cleaning up here also covers a test that an ASSERT ended early.
  ~DownloadLameEncTest() override {
    platform::Registry::CurrentUser().DeleteValue(kKey, "LameDownloadUrl");
  }
  void Click(const char* Name) {
    auto* button = Notice.findChild<QPushButton*>(Name);
    // A failed ASSERT leaves only this function, not the calling test, but it prevents the click
    // through a null pointer.
    ASSERT_NE(button, nullptr) << Name;
    button->click();
  }

  TFormDownloadLameEnc Notice;
  std::vector<QUrl> Opened;
  // Read at each click, so a test can make opening fail after the notice has been built.
  bool OpenSucceeds = true;
  test::MessageCatcher Messages;
};

TEST_F(DownloadLameEncTest, ShowsTheTextsExactly) {
  EXPECT_EQ(Notice.windowTitle(), "Download Lame Encoder/Decoder");
  const QStringList texts = TextsOf(Notice);
  for (const char* expected : {
           "The program could not find the file lame_enc.dll",
           "(encoder) or the file lame.exe (encoder/decoder)",
           "1)",
           "Press the download link below and you will be directed to a",
           "download of a zip file that includes the file. Do not close before step 3.",
           "Download lame encoder decoder here",
           "2)",
           "Open your encoder library folder by pressing the link below.",
           "Do not close before step 3.",
           "Open my encoder library folder",
           "3)",
           "Unzip or copy the files \"lame_enc.dll\" and \"lame.exe\" to your ",
           "encoder library folder.",
           "Close this Window",
       }) {
    // The list compares whole strings, so even the trailing space in "to your " counts.
    EXPECT_TRUE(texts.contains(expected)) << expected;
  }
  for (const QLabel* label : Notice.findChildren<QLabel*>()) {
    // Only the two opening lines of the notice must be red; other labels are left unchecked.
    if (label->text().startsWith("The program could not") ||
        label->text().startsWith("(encoder)")) {
      EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::red))
          << label->text().toStdString();
    }
  }
  EXPECT_TRUE(Notice.findChild<QLabel*>("lblLinuxHint")->text().contains("apt install lame"));
}

TEST_F(DownloadLameEncTest, DownloadLinkOpensTheStoredAddressOrTheDefault) {
  Click("lnkDownload");
  platform::Registry::CurrentUser().WriteString(kKey, "LameDownloadUrl",
                                                "https://example.org/lame");
  // The same notice is clicked again after the value was written, so the address has to be looked
  // up at each click and not once at construction.
  Click("lnkDownload");
  ASSERT_EQ(Opened.size(), 2u);
  EXPECT_EQ(Opened[0], QUrl("https://lame.sourceforge.io/download.php"));
  EXPECT_EQ(Opened[1], QUrl("https://example.org/lame"));
  EXPECT_TRUE(Messages.Shown.empty());
}

TEST_F(DownloadLameEncTest, ReadingTheAddressCreatesNoKey) {
  // Removes the parent key, and kKey with it, after the fixture's own registry access; if the key
  // exists afterwards, the click created it.
  platform::Registry::CurrentUser().DeleteKey("SOFTWARE\\Brimla");
  Click("lnkDownload");
  EXPECT_FALSE(platform::Registry::CurrentUser().KeyExists(kKey));
}

TEST_F(DownloadLameEncTest, WindowsFolderLinkOpensTheSystemFolder) {
  test::TempDir dir;
  // The notice already exists at this point, so the test passes only if the folder is determined
  // when the link is clicked.
  test::ScopedEnv env("BRIMLA_SYSTEM_DIR", dir.Path());
  Click("lnkWindowsFolder");
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_EQ(Opened[0], QUrl::fromLocalFile(QString::fromStdString(dir.Path())));
}

TEST_F(DownloadLameEncTest, FailingLinkShowsAnError) {
  OpenSucceeds = false;
  Click("lnkDownload");
  Click("lnkWindowsFolder");
  platform::Registry::CurrentUser().WriteString(kKey, "LameDownloadUrl", "");
  Click("lnkDownload"); // no address at all: nothing to open, still reported
  // Three clicks give two openings but three errors: the first two pass an address on and fail,
  // the third reports without calling OpenUrl.
  EXPECT_EQ(Opened.size(), 2u);
  ASSERT_EQ(Messages.Shown.size(), 3u);
  EXPECT_EQ(Messages.Shown[0].Type, platform::TMsgDlgType::mtError);
  EXPECT_NE(Messages.Shown[0].Text.find("https://lame.sourceforge.io/download.php"),
            std::string::npos)
      << Messages.Shown[0].Text;
}

TEST_F(DownloadLameEncTest, CloseLinkEndsTheNotice) {
  QTimer::singleShot(0, &Notice, [this] {
    Click("lnkClose");
    test::CloseIfStillOpen(Notice);
  });
  // Execute has to return true for the close link, so it counts as accepting the notice.
  EXPECT_TRUE(Notice.Execute());
  EXPECT_TRUE(Opened.empty());
}

TEST(About, ShowsProductVersionAndCreditsAndClosesWithOk) {
  dialogs::TFormAbout about("Brimla Audio Converter", "1.2.3");
  const QStringList texts = TextsOf(about);
  EXPECT_TRUE(texts.contains("Brimla Audio Converter"));
  EXPECT_TRUE(texts.contains("Version 1.2.3"));
  const QString credits = about.findChild<QLabel*>("lblCredits")->text();
  for (const char* name : {"LAME", "Qt", "soxr", "LGPL"}) {
    EXPECT_TRUE(credits.contains(name)) << name;
  }
  // A null pixmap would mean that the icon was not set or could not be loaded.
  EXPECT_FALSE(about.findChild<QLabel*>("lblIcon")->pixmap().isNull());
  QTimer::singleShot(0, &about, [&] {
    about.findChild<QPushButton*>("btnOk")->click();
    test::CloseIfStillOpen(about);
  });
  EXPECT_TRUE(about.Execute());
}

} // namespace
