// BrimlaLameEncoder: converts track lists of WAV files to tagged MP3 files.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <string_view>

#include "dialogs/DownloadLameEnc.h"
#include "dialogs/QtPlatform.h"
#include "encoders/MMEncoderFrame.h"
#include "platform/MessageBox.h"
#include "shell/FormBrimShell.h"

using namespace brimla;

namespace {

void DescribeOptions(QCommandLineParser& Parser) {
  Parser.setApplicationDescription("Converts WAV files to MP3 files through LAME.");
  Parser.addHelpOption();
  Parser.addVersionOption();
  Parser.addPositionalArgument("files", "WAV or MP3 files to add to the track list.", "[files...]");
}

// --help and --version answer without a display: they need no window system.
bool AsksForHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // What follows "--" is a file name, so "-- --help" does not ask for help.
    if (a == "--") {
      break;
    }
    // Whole arguments are compared; anything else goes the normal way through QApplication.
    if (a == "-h" || a == "--help" || a == "-?" || a == "--help-all" || a == "-v" ||
        a == "--version") {
      return true;
    }
  }
  return false;
}

} // namespace

int main(int argc, char** argv) {
  // Decided before an application object exists, since a process can have only one and
  // QApplication needs a display.
  if (AsksForHelpOrVersion(argc, argv)) {
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName("BrimlaLameEncoder");
    QCoreApplication::setApplicationVersion(shell::kReleaseText);
    QCommandLineParser parser;
    DescribeOptions(parser);
    parser.process(core); // prints and exits
    return 0;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("BrimlaLameEncoder");
  QApplication::setApplicationVersion(shell::kReleaseText);
  QApplication::setDesktopFileName("brimla-lame-encoder");
  // Installed before the first message box below can appear.
  dialogs::InstallQtPlatform();
  dialogs::SetApplicationTitle(shell::kApplicationTitle);

  QCommandLineParser parser;
  DescribeOptions(parser);
  // QApplication has already taken its own options out. An unknown option prints an error here and
  // ends the program.
  parser.process(app);

  // The encoders ask for the notice when lame_enc cannot be bound.
  encoders::OnMissingLibraryNotice = [](const std::string&) {
    dialogs::TFormDownloadLameEnc notice(QApplication::activeWindow());
    notice.Execute();
  };
  std::string pluginError;
  const bool lameBound = shell::TFormBrimShell::BindLibraries(&pluginError);
  // The two messages are independent: a plugin error and a missing lame_enc can both be shown, one
  // after the other, before the window appears.
  if (!pluginError.empty()) {
    platform::ShowMessageBox(platform::TMsgDlgType::mtError, pluginError);
  }
  if (!lameBound) {
    dialogs::TFormDownloadLameEnc notice;
    notice.Execute();
  }

  shell::TFormBrimShellWindow window;
  window.show();
  const QStringList files = parser.positionalArguments();
  // The zero timer fires once app.exec() runs, so the window is already shown. FormCreate comes
  // before the files are added.
  QTimer::singleShot(0, &window, [&window, files] {
    window.FormCreate();
    std::vector<std::string> paths;
    for (const QString& f : files) {
      // A relative name is resolved against the current directory: a.wav started from /music
      // becomes /music/a.wav.
      paths.push_back(QFileInfo(f).absoluteFilePath().toStdString());
    }
    window.Shell().AddFiles(paths);
  });
  int rc = app.exec();
  // The handler opens a dialog, so it is removed once the event loop has ended.
  encoders::OnMissingLibraryNotice = nullptr;
  dialogs::UninstallQtPlatform();
  return rc;
}
