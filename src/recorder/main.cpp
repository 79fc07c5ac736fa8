// BrimlaAudioRecorder: records the sound input into WAV files, one per track.
// With --command N it sends one remote command to the running recorder instead.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "dialogs/QtPlatform.h"
#include "dialogs/RemoteCommands.h"
#include "recorder/FormAudioRecorderMain.h"

using namespace brimla;

namespace {

// The client side needs no display: it only talks to the session bus.
int SendCommand(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  QCommandLineOption command("command", "Send command N to the running recorder.", "N");
  parser.addOption(command);
  parser.addHelpOption();
  // Unlike parse(), process() ends the program itself after --help or an unknown option, so the
  // code below sees accepted options alone.
  parser.process(app);
  bool ok = false;
  // The text must be a whole unsigned number: "3100" passes, while "abc", "-1" or an empty value
  // leaves ok false and gives exit code 2, apart from 1 for a failed send.
  const uint number = parser.value(command).toUInt(&ok);
  QString error;
  if (!ok) {
    std::fprintf(stderr, "BrimlaAudioRecorder: \"%s\" is not a command number\n",
                 qPrintable(parser.value(command)));
    return 2;
  }
  if (!dialogs::SendRemoteCommand(number, error)) {
    std::fprintf(stderr, "BrimlaAudioRecorder: %s\n", qPrintable(error));
    return 1;
  }
  return 0;
}

// Reads the raw arguments because the answer decides which Qt application object is built. Both
// "--command 3100" and "--command=3100" match; 10 is the length of "--command=", so "--commander"
// does not.
bool WantsCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--command") == 0 || std::strncmp(argv[i], "--command=", 10) == 0) {
      return true;
    }
  }
  return false;
}

} // namespace

int main(int argc, char** argv) {
  if (WantsCommand(argc, argv)) {
    return SendCommand(argc, argv);
  }
  // The meters and counters repaint small pieces of the window 20 to 30
  // times a second; through X's shared memory each of those costs two round
  // trips to the server, which cost more than sending the few pixels. An
  // explicit setting still wins.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) {
    qputenv("QT_XCB_NO_MITSHM", "1");
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("BrimlaAudioRecorder");
  QApplication::setApplicationVersion("Release 1.0");
  QApplication::setDesktopFileName("brimla-audio-recorder");
  dialogs::InstallQtPlatform();
  dialogs::SetApplicationTitle(recorder::kCaption);

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Records the sound input into WAV files, one file per track.\n"
      "With --command N, sends N to the running recorder: 3100 Record, 3200 Stop, 3300 Play, "
      "3400 Next, 3500 Previous, 3600/3700 Auto Start on/off, 3800/3900 Auto Track on/off.");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption({"command", "Send command N to the running recorder and exit.", "N"});
  parser.process(app);

  int rc = 0;
  {
    recorder::TFormAudioRecorderMainWindow window;
    window.show();
    QTimer::singleShot(0, &window, [&window] {
      // Before the start-up, which may ask the user something: a command
      // meanwhile is answered (refused with the reason), never left waiting.
      if (!window.StartRemoteCommands(QDBusConnection::sessionBus())) {
        std::fprintf(stderr, "BrimlaAudioRecorder: remote commands are off: %s\n",
                     qPrintable(window.RemoteError()));
      }
      window.FormCreate();
    });
    rc = app.exec();
  }
  dialogs::UninstallQtPlatform();
  return rc;
}
