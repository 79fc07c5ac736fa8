// The external encoder dialog over its model: the stored description shown,
// a changed name loading its own description, hints, and OK with a missing
// or an existing program.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <string>

#include "WindowTestSupport.h"
#include "encoders/ExtEncoderModel.h"
#include "encoders/ShellModelSupport.h"
#include "shell/FormExtMP3Encoder.h"

using namespace brimla;
using brimla::encoders::TExtMP3EncoderModel;
using brimla::shell::TFormExtMP3Encoder;
using brimla::test::ShellModelEnv;

namespace {

// Holds the current settings and the lists of names and programs. Each named description lies in a
// subkey below it, such as this key followed by "\ogg".
const char* const kKey = "SOFTWARE\\Brimla\\Brimla MP3 Encoder\\External Encoder";

// Returns the list entries in order. Text merely typed into an editable box is not among them.
QStringList Items(const QComboBox* C) {
  QStringList items;
  for (int i = 0; i < C->count(); ++i) {
    items << C->itemText(i);
  }
  return items;
}

} // namespace

TEST(FormExtMP3Encoder, ShowsTheStoredDescriptionAndLoadsAChosenName) {
  ShellModelEnv env;
  auto& reg = env.Reg();
  reg.WriteString(kKey, "Name", "lame vbr");
  // The program and argument stored here differ on purpose from those in the "lame vbr" subkey.
  // The form is expected to show /usr/bin/lame and "-V2 $1 $2", so the named description wins over
  // these values.
  reg.WriteString(kKey, "Program", "/usr/bin/old");
  reg.WriteString(kKey, "Argument", "old args");
  reg.WriteBool(kKey, "rbBackground", false);
  reg.WriteBool(kKey, "rbNormal", true);
  reg.WriteBool(kKey, "ReplaceSpaces", true);
  // A list is kept as one string with a carriage return and line feed between entries: this one
  // gives the two names "lame vbr" and "ogg".
  reg.WriteString(kKey, "Names", "lame vbr\r\nogg");
  reg.WriteString(kKey, "Programs", "/usr/bin/lame\r\n/usr/bin/oggenc");
  reg.WriteString(std::string(kKey) + "\\lame vbr", "Program", "/usr/bin/lame");
  reg.WriteString(std::string(kKey) + "\\lame vbr", "Arguments", "-V2 $1 $2");
  reg.WriteString(std::string(kKey) + "\\lame vbr", "Extension", "mp3");
  reg.WriteString(std::string(kKey) + "\\ogg", "Program", "/usr/bin/oggenc");
  reg.WriteString(std::string(kKey) + "\\ogg", "Arguments", "$1 -o $2");
  reg.WriteString(std::string(kKey) + "\\ogg", "Extension", "ogg");

  // Built only after the store is filled, because the form is expected to show the stored values
  // right away.
  TExtMP3EncoderModel model;
  TFormExtMP3Encoder form(model);
  EXPECT_EQ(form.windowTitle(), "External MP3 Encoders");
  EXPECT_EQ(form.dfsName->currentText(), "lame vbr");
  EXPECT_EQ(form.dfsProgram->currentText(), "/usr/bin/lame");
  EXPECT_EQ(form.dfsArguments->currentText(), "-V2 $1 $2");
  EXPECT_EQ(form.dfsFileExtension->currentText(), "mp3");
  EXPECT_EQ(Items(form.dfsName), (QStringList{"lame vbr", "ogg"}));
  EXPECT_EQ(Items(form.dfsProgram), (QStringList{"/usr/bin/lame", "/usr/bin/oggenc"}));
  // No stored value feeds this list. An extension outside it can still be shown as text, as "ogg"
  // is further down.
  EXPECT_EQ(Items(form.dfsFileExtension), (QStringList{"wav", "mp3", "wma"}));
  EXPECT_EQ(form.dfsName->lineEdit()->cursorPosition(), 8); // caret behind the text
  EXPECT_TRUE(form.rbNormal->isChecked());
  EXPECT_FALSE(form.rbBackground->isChecked());
  EXPECT_TRUE(form.cbReplaceSpaces->isChecked());

  // Choosing another name loads its description; leaving the name field
  // unchanged keeps what was typed elsewhere.
  form.dfsName->setCurrentIndex(1);
  // Setting the index from code doesn't send textActivated, which Qt keeps for a user's choice, so
  // the test sends it by hand.
  emit form.dfsName->textActivated("ogg");
  EXPECT_EQ(form.dfsProgram->currentText(), "/usr/bin/oggenc");
  EXPECT_EQ(form.dfsArguments->currentText(), "$1 -o $2");
  EXPECT_EQ(form.dfsFileExtension->currentText(), "ogg");
  form.dfsArguments->setEditText("-q 6 $1 -o $2");
  // The name is still "ogg", so nothing is loaded again and the typed arguments reach the model.
  // With "lame vbr" below, the same signal loads that description and overwrites them.
  emit form.dfsName->lineEdit()->editingFinished();
  EXPECT_EQ(model.dfsArguments, "-q 6 $1 -o $2");
  form.dfsName->setEditText("lame vbr");
  emit form.dfsName->lineEdit()->editingFinished();
  EXPECT_EQ(model.dfsProgram, "/usr/bin/lame");
  EXPECT_EQ(form.dfsArguments->currentText(), "-V2 $1 $2");

  // New empties the name, program and arguments, and does so without asking: no box is counted.
  form.pbNew->click();
  EXPECT_EQ(form.dfsName->currentText(), "");
  EXPECT_EQ(form.dfsProgram->currentText(), "");
  EXPECT_EQ(form.dfsArguments->currentText(), "");
  EXPECT_TRUE(env.Boxes.empty());
}

TEST(FormExtMP3Encoder, Hints) {
  ShellModelEnv env;
  TExtMP3EncoderModel model;
  TFormExtMP3Encoder form(model);
  // The name and file extension fields share this one hint.
  const QString name = "A friendly name for the specific encoder, in general filename.and "
                       "arguments. Chose among saved encoder names for different options.";
  EXPECT_EQ(form.dfsName->toolTip(), name);
  EXPECT_EQ(form.dfsFileExtension->toolTip(), name);
  EXPECT_EQ(form.dfsProgram->toolTip(),
            "This is the file which are Brimla CD Extractor uses when it creates MP3 files by the "
            "use of an external encoder.");
  EXPECT_EQ(form.dfsArguments->toolTip(),
            "This field is for the arguments you want to pass to the encoder program.");
  EXPECT_EQ(form.rbBackground->toolTip(), "Encode all tracks in background. You can not stop a "
                                          "running program if you use this option.");
  EXPECT_EQ(form.rbMinimized->toolTip(),
            "Start encoding of a track in a minimized consol window. consol This way you can stop "
            "the encoding if some thing goes wrong.");
  EXPECT_EQ(form.rbNormal->toolTip(),
            "Start encoding of a track in a normal consol window. consol This way you can stop the "
            "encoding if some thing goes wrong.");
  // Defaults of an empty store.
  EXPECT_TRUE(form.rbBackground->isChecked());
  EXPECT_EQ(form.dfsFileExtension->currentText(), "wav");
}

TEST(FormExtMP3Encoder, OkChecksTheProgram) {
  ShellModelEnv env;
  TExtMP3EncoderModel model;
  TFormExtMP3Encoder form(model);
  brimla::test::ModalWatchdog watchdog(form);

  // Missing program: the error text, not accepted, nothing stored, closed.
  brimla::test::WhenShown(form, [&] {
    form.dfsName->setEditText("mine");
    form.dfsProgram->setEditText("/nonexistent/enc");
    form.pbOK->click();
  });
  // A program that isn't found still closes the dialog, so the caller can tell failure only by the
  // false result and by Accepted.
  EXPECT_FALSE(form.Execute());
  EXPECT_FALSE(model.Accepted);
  EXPECT_FALSE(form.isVisible());
  ASSERT_EQ(env.Boxes.size(), 1u);
  EXPECT_EQ(env.Boxes[0], "The external program \"/nonexistent/enc\" can't be found!\n\rTry "
                          "searching for the program from your application menu.");
  EXPECT_FALSE(env.Reg().ValueExists(kKey, "Program"));

  // An existing program: accepted and stored with the chosen options.
  const std::string program = env.Dir.File("enc");
  // The file only has to exist for the check; the test doesn't start it.
  brimla::test::WriteFileBytes(program, "#!/bin/sh\n");
  // The name is not typed again: "mine" is left from the first showing and is what gets stored
  // below.
  brimla::test::WhenShown(form, [&] {
    form.dfsProgram->setEditText(QString::fromStdString(program));
    form.dfsArguments->setEditText("$1 $2");
    // Index 1 of wav, mp3, wma is mp3, the extension later read back from the "mine" subkey.
    form.dfsFileExtension->setCurrentIndex(1);
    form.rbMinimized->click();
    // Calls the caption's click handler directly; the option is then expected to be stored as on.
    form.lblReplaceSpacesClick();
    form.pbOK->click();
  });
  EXPECT_TRUE(form.Execute());
  // Still the single box of the first try, so the second OK raised none.
  EXPECT_EQ(env.Boxes.size(), 1u);
  auto& reg = env.Reg();
  EXPECT_EQ(reg.ReadString(kKey, "Name", ""), "mine");
  // The accepted entry is written in two places: the name, program and options in the main key,
  // the extension in the subkey named after the entry.
  EXPECT_EQ(reg.ReadString(kKey, "Program", ""), program);
  EXPECT_TRUE(reg.ReadBool(kKey, "rbMinimized", false));
  EXPECT_TRUE(reg.ReadBool(kKey, "ReplaceSpaces", false));
  EXPECT_EQ(reg.ReadString(std::string(kKey) + "\\mine", "Extension", ""), "mp3");
  EXPECT_EQ(model.RunMode(), encoders::kRunMinimized);
}
