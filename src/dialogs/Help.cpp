/*
 * Turns a help topic into a local page, passes it to a launcher and falls back to a built-in
 * window if the launcher reports failure. The fallback travels as a callback because a browser's
 * failure may show only after OpenHelpTopic has returned; its true result therefore means that the
 * page was found, not that a browser opened. The launcher and the single help window are kept in
 * function statics shared by all callers.
 */
#include "dialogs/Help.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "platform/HelpFiles.h"

namespace brimla::dialogs {

namespace {

// Holds an empty function until SetHelpLauncher sets one; empty selects RunXdgOpen.
THelpLauncher& Launcher() {
  static THelpLauncher launcher;
  return launcher;
}

void RunXdgOpen(const QUrl& Page, std::function<void()> Failed) {
  const QString program = QStandardPaths::findExecutable("xdg-open");
  if (program.isEmpty()) {
    Failed();
    return;
  }
  // The process must outlive this call, so the application owns it until a handler below deletes
  // it.
  auto* process = new QProcess(qApp);
  process->setProgram(program);
  process->setArguments({Page.toString()});
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, Failed](QProcess::ProcessError Error) {
                     // A process that never started emits no finished signal, so reporting and
                     // deletion happen here. Other errors are left alone: a crash also emits
                     // finished, and handling it twice would call Failed twice.
                     if (Error == QProcess::FailedToStart) {
                       Failed();
                       process->deleteLater();
                     }
                   });
  QObject::connect(process, &QProcess::finished, process,
                   [process, Failed](int Code, QProcess::ExitStatus Status) {
                     if (Status != QProcess::NormalExit || Code != 0) {
                       Failed();
                     }
                     process->deleteLater();
                   });
  process->start();
}

// The window deletes itself on close, which sets this QPointer to null; the next ShowHelpWindow
// then builds a new one.
QPointer<QDialog>& HelpWindow() {
  static QPointer<QDialog> window;
  return window;
}

} // namespace

void SetHelpLauncher(THelpLauncher L) {
  Launcher() = std::move(L);
}

QTextBrowser* HelpWindowBrowser() {
  QDialog* w = HelpWindow();
  return w ? w->findChild<QTextBrowser*>("HelpBrowser") : nullptr;
}

void ShowHelpWindow(const QUrl& Page) {
  QPointer<QDialog>& window = HelpWindow();
  if (!window) {
    window = new QDialog(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the program's main window ends the program, help or not.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->setObjectName("HelpWindow");
    window->setWindowTitle(QApplication::applicationName() + " Help");
    auto* browser = new QTextBrowser(window);
    browser->setObjectName("HelpBrowser");
    browser->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser);
    window->resize(720, 560);
  }
  auto* browser = window->findChild<QTextBrowser*>("HelpBrowser");
  // Relative names in a page are looked up in its own folder: /help/a.htm gives /help/.
  browser->setSearchPaths({QUrl(Page).adjusted(QUrl::RemoveFilename).toLocalFile()});
  browser->setSource(Page);
  window->show();
  window->raise();
  window->activateWindow();
}

bool OpenHelpTopic(const std::string& Topic, const std::string& Program) {
  const std::string path = platform::HelpTopicPath(Topic, Program);
  if (path.empty()) {
    return false;
  }
  const QUrl page = QUrl::fromLocalFile(QString::fromStdString(path));
  // Without a browser the page still shows, in the program's own window.
  auto failed = [page] { ShowHelpWindow(page); };
  if (Launcher()) {
    Launcher()(page, failed);
  } else {
    RunXdgOpen(page, failed);
  }
  return true;
}

} // namespace brimla::dialogs
