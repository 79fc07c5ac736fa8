/*
 * Exercises the output folder dialog on temporary folders. It covers text typed and then accepted
 * or cancelled through Execute, the link between the edit field, the tree and the OK button, and
 * the making of subfolders. The checks look at the disk as well as at the dialog's answer, because
 * choosing a folder must not create it while CreateSubFolder must.
 */
#include <gtest/gtest.h>

#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <filesystem>

#include "DialogTestSupport.h"
#include "dialogs/OutputFolder.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace brimla;
using dialogs::TFormOutputFolder;

namespace {

QString Q(const std::string& S) {
  return QString::fromStdString(S);
}

TEST(OutputFolder, ExecuteReturnsTheTypedFolderOnOkOnly) {
  test::TempDir dir;
  struct Case {
    std::string Typed;
    const char* Button;
    bool Expected;
    std::string Folder;
  } cases[] = {
      // A folder that does not exist yet is fine: it is made when written to.
      {dir.File("new/sub"), "btnOk", true, dir.File("new/sub")},
      {dir.File("new//sub/"), "btnOk", true, dir.File("new/sub")},
      {dir.Path(), "btnOk", true, dir.Path()},
      {dir.File("other"), "btnCancel", false, dir.File("other")},
  };
  for (const Case& c : cases) {
    TFormOutputFolder dialog;
    dialog.SetFolder(Q(dir.Path()));
    EXPECT_EQ(dialog.Folder(), Q(dir.Path()));
    // Queued before Execute, so the typing and the click happen inside the dialog's own event
    // loop.
    QTimer::singleShot(0, &dialog, [&] {
      dialog.findChild<QLineEdit*>("edFolder")->setText(Q(c.Typed));
      dialog.findChild<QPushButton*>(c.Button)->click();
      test::CloseIfStillOpen(dialog);
    });
    EXPECT_EQ(dialog.Execute(), c.Expected) << c.Typed;
    EXPECT_NE(dialog.result(), 2) << c.Typed;
    // Folder returns a tidied path: "new//sub/" comes back as "new/sub". After Cancel it still
    // returns the typed text, so only Execute's result tells whether to use it.
    EXPECT_EQ(dialog.Folder(), Q(c.Folder));
    EXPECT_FALSE(fs::exists(dir.File("new"))) << "choosing a folder makes nothing";
  }
}

TEST(OutputFolder, StartsAtTheGivenFolderAndFollowsTheTree) {
  test::TempDir dir;
  fs::create_directories(dir.File("a/b"));
  TFormOutputFolder dialog;
  // A folder still to be made keeps its text; the tree shows its existing parent.
  dialog.SetFolder(Q(dir.File("a/b/later")));
  auto* tree = dialog.findChild<QTreeView*>("tvFolders");
  auto* model = qobject_cast<QFileSystemModel*>(tree->model());
  EXPECT_EQ(dialog.Folder(), Q(dir.File("a/b/later")));
  EXPECT_EQ(model->filePath(tree->currentIndex()), Q(dir.File("a/b")));

  // The other direction: moving the tree's current item overwrites the text, including the part
  // that did not exist.
  tree->setCurrentIndex(model->index(Q(dir.File("a"))));
  EXPECT_EQ(dialog.Folder(), Q(dir.File("a")));

  auto* ok = dialog.findChild<QPushButton*>("btnOk");
  // Blanks alone count as no folder, so OK is disabled until SetFolder supplies a path.
  dialog.findChild<QLineEdit*>("edFolder")->setText("  ");
  EXPECT_FALSE(ok->isEnabled());
  dialog.SetFolder(Q(dir.Path()));
  EXPECT_TRUE(ok->isEnabled());
}

TEST(OutputFolder, NewFolderIsMadeInTheChosenFolderOrReported) {
  test::TempDir dir;
  test::MessageCatcher messages;
  TFormOutputFolder dialog;
  dialog.SetFolder(Q(dir.Path()));

  EXPECT_TRUE(dialog.CreateSubFolder("Live 2003"));
  EXPECT_TRUE(fs::is_directory(dir.File("Live 2003")));
  // Success also moves the choice into the new folder.
  EXPECT_EQ(dialog.Folder(), Q(dir.File("Live 2003")));
  EXPECT_TRUE(messages.Shown.empty());

  // Already there, inside a missing folder, and a name with a slash.
  dialog.SetFolder(Q(dir.Path()));
  // The choice had to be set back first: from inside "Live 2003" the same name would be free and
  // the call would succeed.
  EXPECT_FALSE(dialog.CreateSubFolder("Live 2003"));
  dialog.SetFolder(Q(dir.File("missing")));
  EXPECT_FALSE(dialog.CreateSubFolder("x"));
  dialog.SetFolder(Q(dir.Path()));
  EXPECT_FALSE(dialog.CreateSubFolder("a/b"));
  // A name with a slash must not leave even its first part behind.
  EXPECT_FALSE(fs::exists(dir.File("a")));
  // Fatal, because the second message is indexed below.
  ASSERT_EQ(messages.Shown.size(), 3u);
  for (const auto& m : messages.Shown) {
    EXPECT_EQ(m.Type, platform::TMsgDlgType::mtError);
  }
  EXPECT_NE(messages.Shown[1].Text.find(dir.File("missing/x")), std::string::npos)
      << messages.Shown[1].Text;
  EXPECT_EQ(dialog.Folder(), Q(dir.Path())) << "a failure keeps the chosen folder";
}

} // namespace
