/*
 * Drives the font and colour dialog through its public choice and its named child widgets. One
 * test writes a choice with SetChoice, reads it back with Choice and looks at the preview label.
 * The other runs Execute and closes the dialog from within its event loop in four ways. Widgets
 * are looked up by object name, so renaming one in the dialog breaks these tests.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "DialogTestSupport.h"
#include "dialogs/FontColor.h"

using namespace brimla;
using dialogs::TFontChoice;
using dialogs::TFormFontColor;

namespace {

// A family the font database really has: the combo box can only show those.
QString InstalledFamily(int Index) {
  const QStringList families = QFontDatabase::families();
  // The modulo wraps an index past the end: with two families installed, index 2 gives family 0.
  // An empty list returns before the division by its size.
  return families.isEmpty() ? QString() : families.at(Index % families.size());
}

TEST(FontColor, ChoiceRoundTripsAndPreviewShowsIt) {
  struct Case {
    int Family;
    int Points;
    bool Bold;
    QColor Color, Background;
  } cases[] = {
      {0, 8, false, QColor(0, 255, 0), Qt::black},
      {1, 14, true, Qt::yellow, QColor(0, 0, 128)},
      {2, 10, true, Qt::black, Qt::white},
  };
  // One dialog serves all cases, so each SetChoice also has to replace the colours and bold state
  // left by the case before.
  TFormFontColor dialog;
  for (const Case& c : cases) {
    QFont font(InstalledFamily(c.Family), c.Points);
    font.setBold(c.Bold);
    font.setItalic(true); // not shown by the dialog, kept
    dialog.SetChoice({font, c.Color, c.Background});
    const TFontChoice got = dialog.Choice();
    EXPECT_EQ(got.Font.family(), font.family());
    EXPECT_EQ(got.Font.pointSize(), c.Points);
    EXPECT_EQ(got.Font.bold(), c.Bold);
    EXPECT_TRUE(got.Font.italic());
    EXPECT_EQ(got.Color, c.Color);
    EXPECT_EQ(got.Background, c.Background);

    auto* preview = dialog.findChild<QLabel*>("lblPreview");
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->palette().color(QPalette::WindowText), c.Color);
    EXPECT_EQ(preview->palette().color(QPalette::Window), c.Background);
    EXPECT_EQ(preview->font().bold(), c.Bold);
  }
}

// Every way of closing: buttons, Enter and Esc (even with focus on a field).
TEST(FontColor, ExecuteIsTrueOnlyForOk) {
  struct Case {
    const char* Name;
    std::function<void(TFormFontColor&)> Close;
    bool Expected;
  } cases[] = {
      {"OK button", [](TFormFontColor& D) { D.findChild<QPushButton*>("btnOk")->click(); }, true},
      {"Cancel button", [](TFormFontColor& D) { D.findChild<QPushButton*>("btnCancel")->click(); },
       false},
      {"Enter",
       [](TFormFontColor& D) {
         QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
         QApplication::sendEvent(&D, &key);
       },
       true},
      {"Esc",
       [](TFormFontColor& D) {
         QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&D, &key);
       },
       false},
  };
  for (const Case& c : cases) {
    TFormFontColor dialog;
    dialog.SetChoice({QFont(InstalledFamily(0), 9), Qt::green, Qt::black});
    // The zero timer fires once Execute has the event loop running. Passing the dialog as context
    // drops the call if the dialog goes first.
    QTimer::singleShot(0, &dialog, [&] {
      dialog.findChild<QCheckBox*>("cbBold")->setChecked(true);
      c.Close(dialog);
      test::CloseIfStillOpen(dialog);
    });
    EXPECT_EQ(dialog.Execute(), c.Expected) << c.Name;
    EXPECT_EQ(dialog.result(), c.Expected ? QDialog::Accepted : QDialog::Rejected) << c.Name;
    // Bold was ticked after SetChoice gave a regular font, and it is expected after Cancel and Esc
    // too. Closing does not roll the choice back, so a caller has to test Execute's result before
    // using Choice.
    EXPECT_TRUE(dialog.Choice().Font.bold()) << c.Name;
  }
}

} // namespace
