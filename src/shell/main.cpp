// BrimlaLameEncoder: converts track lists of WAV files to tagged MP3 files.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QTimer>

#include "dialogs/DownloadLameEnc.h"
#include "dialogs/QtPlatform.h"
#include "encoders/MMEncoderFrame.h"
#include "shell/FormBrimShell.h"

using namespace brimla;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("BrimlaLameEncoder");
  QApplication::setApplicationVersion(shell::kReleaseText);
  QApplication::setDesktopFileName("brimla-lame-encoder");
  dialogs::InstallQtPlatform();
  dialogs::SetApplicationTitle(shell::kApplicationTitle);

  QCommandLineParser parser;
  parser.setApplicationDescription("Converts WAV files to MP3 files through LAME.");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument("files", "WAV or MP3 files to add to the track list.", "[files...]");
  parser.process(app);

  // The encoders ask for the notice when lame_enc cannot be bound.
  encoders::OnMissingLibraryNotice = [](const std::string&) {
    dialogs::TFormDownloadLameEnc notice(QApplication::activeWindow());
    notice.Execute();
  };
  if (!shell::TFormBrimShell::BindLibraries()) {
    dialogs::TFormDownloadLameEnc notice;
    notice.Execute();
  }

  shell::TFormBrimShellWindow window;
  window.show();
  const QStringList files = parser.positionalArguments();
  QTimer::singleShot(0, &window, [&window, files] {
    window.FormCreate();
    std::vector<std::string> paths;
    for (const QString& f : files) {
      paths.push_back(QFileInfo(f).absoluteFilePath().toStdString());
    }
    window.Shell().AddFiles(paths);
  });
  int rc = app.exec();
  encoders::OnMissingLibraryNotice = nullptr;
  dialogs::UninstallQtPlatform();
  return rc;
}
