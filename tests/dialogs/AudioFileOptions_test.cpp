/*
 * Drives the modal options dialog of a track with scripted input and checks what reaches the entry
 * and the encoder record. Execute holds the caller until the dialog closes, so each script is
 * queued on a zero-delay timer beforehand and runs inside the dialog's own event loop. The fixture
 * puts a fake in place of the MP3 settings editor, which lets the tests tell edits kept by OK from
 * edits dropped by Cancel. Scripts copy what the widgets show into variables, and the tests
 * compare those after Execute returns.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "DialogTestSupport.h"
#include "dialogs/AudioFileOptions.h"

using namespace brimla;
using dialogs::TFormAudioFileOptions;
using formats::EncoderSettings;
using formats::TM3UData;

namespace {

std::unique_ptr<TM3UData> Entry() {
  auto e = std::make_unique<TM3UData>("Artist A", "Album A", "/out/a", "", false, "1999",
                                      "44100 Hz - Stereo - 128 kbps", "Lame MP3 Encoder", "Rock",
                                      "/rec/Track001.wav", false);
  e->SetComment("first take");
  return e;
}

// Every field the dialog shows, as text, to compare entries.
std::string Fields(const TM3UData& E) {
  // Zeroed first, so the bit rate compared below is never an indeterminate value.
  EncoderSettings s{};
  E.GetSettings(s);
  return E.Artist() + "|" + E.Album() + "|" + E.Path() + "|" + E.FName() + "|" + E.Year() + "|" +
         E.Genre() + "|" + E.Comment() + "|" + E.Format() + "|" + E.Encoder() + "|" +
         std::to_string(s.dwBitrate);
}

void Set(TFormAudioFileOptions& D, const char* Name, const QString& Text) {
  D.findChild<QLineEdit*>(Name)->setText(Text);
}

class AudioFileOptionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    Record.dwBitrate = 128;
    // The fake editor changes both objects it is handed, the entry's texts and the record's bit
    // rate (128 to 192), and returns true as if the user had accepted. It captures the fixture,
    // which is fine because Dialog is a member and can't outlive it.
    Dialog.EditSettings = [this](TM3UData& E, EncoderSettings& R) {
      ++EditCalls;
      E.SetFormat("48000 Hz - Mono - 192 kbps");
      E.SetEncoder("Blade MP3 Encoder");
      R.dwBitrate = 192;
      // Stores the changed record in the entry too; the OK test expects 192 from both places.
      E.SetSettings(R);
      return true;
    };
  }
  // Shows the dialog, edits every field, presses MP3 Settings and closes with Button.
  bool EditAndClose(TM3UData& E, bool MultiSelect, const char* Button) {
    // Capturing by reference works because Execute below runs the script before this function
    // returns.
    QTimer::singleShot(0, &Dialog, [&] {
      Set(Dialog, "edArtist", "Artist B");
      Set(Dialog, "edAlbum", "Album B");
      Set(Dialog, "edTitle", "Intro.wav");
      Set(Dialog, "edYear", "2004");
      Dialog.findChild<QComboBox*>("cbGenre")->setCurrentText("Jazz");
      Set(Dialog, "edPath", "/out/b");
      Set(Dialog, "edComment", "second take");
      // Has to be read before the click on MP3 Settings, which replaces the format text.
      ShownBefore = Dialog.findChild<QLineEdit*>("edFormat")->text();
      Dialog.findChild<QPushButton*>("pbSettings")->click();
      ShownFormat = Dialog.findChild<QLineEdit*>("edFormat")->text();
      ShownEncoder = Dialog.findChild<QLineEdit*>("edEncoder")->text();
      // isVisible() is true only while the dialog itself is on screen, so this can't wait until it
      // has closed.
      MultiLineShown = Dialog.findChild<QLabel*>("lblMultiSelect")->isVisible();
      Dialog.findChild<QPushButton*>(Button)->click();
      test::CloseIfStillOpen(Dialog);
    });
    const bool ok = Dialog.Execute(E, Record, MultiSelect);
    // 2 is the result CloseIfStillOpen forces; OK and Cancel give 1 and 0.
    EXPECT_NE(Dialog.result(), 2) << Button << " did not close the dialog";
    return ok;
  }

  TFormAudioFileOptions Dialog;
  EncoderSettings Record{};
  int EditCalls = 0;
  QString ShownBefore, ShownFormat, ShownEncoder;
  bool MultiLineShown = false;
};

TEST_F(AudioFileOptionsTest, OkWritesEveryFieldAndTheEditedSettings) {
  auto e = Entry();
  ASSERT_TRUE(EditAndClose(*e, false, "btnOk"));
  EXPECT_EQ(EditCalls, 1);
  EXPECT_EQ(ShownBefore, "44100 Hz - Stereo - 128 kbps");
  EXPECT_EQ(ShownFormat, "48000 Hz - Mono - 192 kbps");
  EXPECT_EQ(ShownEncoder, "Blade MP3 Encoder");
  EXPECT_FALSE(MultiLineShown);
  // The title edit replaces only the last part of the file name: /rec/Track001.wav with
  // "Intro.wav" becomes /rec/Intro.wav. The output path /out/b is a separate field and doesn't
  // affect it.
  EXPECT_EQ(Fields(*e), "Artist B|Album B|/out/b|/rec/Intro.wav|2004|Jazz|second take|"
                        "48000 Hz - Mono - 192 kbps|Blade MP3 Encoder|192");
  EXPECT_EQ(e->Name(), "Intro.wav");
  EXPECT_EQ(Record.dwBitrate, 192u);
}

TEST_F(AudioFileOptionsTest, CancelLeavesEntryAndRecordUntouched) {
  auto e = Entry();
  const std::string before = Fields(*e);
  EXPECT_FALSE(EditAndClose(*e, false, "btnCancel"));
  // The editor did run and its format was shown, so the unchanged entry and record below prove
  // that edits were discarded, not that none were made.
  EXPECT_EQ(EditCalls, 1);
  EXPECT_EQ(ShownFormat, "48000 Hz - Mono - 192 kbps");
  EXPECT_EQ(Fields(*e), before);
  EXPECT_EQ(Record.dwBitrate, 128u);
}

TEST_F(AudioFileOptionsTest, MultiSelectSaysSoAndKeepsTheFileName) {
  auto e = Entry();
  ASSERT_TRUE(EditAndClose(*e, true, "btnOk"));
  EXPECT_TRUE(MultiLineShown);
  // The script typed "Intro.wav" as title here too, but one name can't serve several files. The
  // other fields are still written, as the artist shows.
  EXPECT_EQ(e->FName(), "/rec/Track001.wav");
  EXPECT_EQ(e->Artist(), "Artist B");
}

TEST_F(AudioFileOptionsTest, ShowsTheEntryAndHidesSettingsWithoutEditor) {
  // Must be cleared before Execute, because the fixture's SetUp has already installed the fake.
  Dialog.EditSettings = nullptr;
  auto e = Entry();
  e->SetGenre("Trip-Hop"); // a genre name of the table
  QString shown[8];
  QTimer::singleShot(0, &Dialog, [&] {
    int i = 0;
    for (const char* name :
         {"edArtist", "edAlbum", "edTitle", "edYear", "edPath", "edComment", "edEncoder"}) {
      shown[i++] = Dialog.findChild<QLineEdit*>(name)->text();
    }
    // The loop has filled slots 0 to 6 from the line edits, so i is 7 here and the genre takes the
    // last slot.
    shown[i] = Dialog.findChild<QComboBox*>("cbGenre")->currentText();
    EXPECT_FALSE(Dialog.findChild<QPushButton*>("pbSettings")->isVisible());
    Dialog.reject();
  });
  EXPECT_FALSE(Dialog.Execute(*e, Record, false));
  const QString expected[8] = {"Artist A", "Album A",    "Track001.wav",     "1999",
                               "/out/a",   "first take", "Lame MP3 Encoder", "Trip-Hop"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(shown[i], expected[i]) << i;
  }
  // findText gives -1 for a missing item, so this shows that the genre is in the list and not
  // merely the current text.
  EXPECT_GE(Dialog.findChild<QComboBox*>("cbGenre")->findText("Trip-Hop"), 0);
}

} // namespace
