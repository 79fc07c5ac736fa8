/*
 * Builds menus, keys and tool-bar actions with fixed object names, by which they can be found
 * later. The helpers connect no signals: they return the new objects and the caller wires them up.
 * Qt parents own what is created, so the returned pointers are not for the caller to delete.
 * AddCommonTools builds on AddToolAction, and OpenUrl stands apart as the way links are opened.
 */
#include "dialogs/MainWindowParts.h"

#include <QAction>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QUrl>

#include "dialogs/PictureButton.h"
#include "platform/MessageBox.h"

namespace brimla::dialogs {

QMenu* AddMenu(QMainWindow* Window, const char* Caption, const char* Name) {
  QMenu* m = Window->menuBar()->addMenu(Caption);
  if (Name) {
    m->setObjectName(Name);
  }
  return m;
}

QAction* AddMenuItem(QMenu* Menu, const char* Name, const char* Caption, const QKeySequence& Key) {
  QAction* a = Menu->addAction(Caption);
  a->setObjectName(Name);
  // With the default empty key the item is reachable through the menu alone.
  if (!Key.isEmpty()) {
    a->setShortcut(Key);
    a->setShortcutContext(Qt::WindowShortcut);
  }
  return a;
}

QAction* AddWindowKey(QWidget* Window, const char* Name, const QKeySequence& Key) {
  auto* a = new QAction(Window);
  a->setObjectName(Name);
  a->setShortcut(Key);
  a->setShortcutContext(Qt::WindowShortcut);
  // Being the action's parent is not enough: the shortcut works only once the action is added to a
  // widget.
  Window->addAction(a);
  return a;
}

QToolBar* AddToolsBar(QMainWindow* Window, int IconSize) {
  QToolBar* bar = Window->addToolBar("Tools");
  // QMainWindow's saveState and restoreState identify a tool bar by its object name.
  bar->setObjectName("ToolBar");
  bar->setMovable(false);
  bar->setIconSize(QSize(IconSize, IconSize));
  return bar;
}

QAction* AddToolAction(QToolBar* Bar, const char* Name, const char* Text, const char* Icon,
                       QStyle::StandardPixmap Fallback, const char* Hint) {
  QAction* a = Bar->addAction(ThemeIcon(Icon, Fallback), Text);
  a->setObjectName(Name);
  a->setToolTip(Hint);
  a->setStatusTip(Hint);
  return a;
}

// Actions appear in the order they are added, so the sequence of these calls is the layout. Only
// the mail action's name differs between callers; the others are fixed.
TCommonTools AddCommonTools(QToolBar* Bar, const char* MailName) {
  TCommonTools t;
  t.Font = AddToolAction(Bar, "sbFont", "Font", "preferences-desktop-font",
                         QStyle::SP_FileDialogInfoView, "Edit font and color");
  Bar->addSeparator();
  t.Browser = AddToolAction(Bar, "sbBrowser", "Home Page", "internet-web-browser",
                            QStyle::SP_DriveNetIcon, "Open the Brimla home page");
  t.Mail = AddToolAction(Bar, MailName, "Mail", "mail-send", QStyle::SP_DialogYesButton,
                         "Write to Brimla support");
  t.Help = AddToolAction(Bar, "sbHelp", "Help", "help-contents", QStyle::SP_DialogHelpButton,
                         "Open the help file.");
  return t;
}

void OpenUrl(const QString& Url) {
  // False means the request could not be handed over; a page that later fails to load in the
  // browser is not noticed here.
  if (!QDesktopServices::openUrl(QUrl(Url))) {
    platform::ShowMessageBox(platform::TMsgDlgType::mtError, "Could not open " + Url.toStdString());
  }
}

} // namespace brimla::dialogs
