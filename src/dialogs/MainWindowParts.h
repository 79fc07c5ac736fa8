// The menus, tool bar and links both programs' main windows are built from,
// so that the two windows are put together, and behave, alike.
#pragma once

#include <QKeySequence>
#include <QStyle>

class QAction;
class QMainWindow;
class QMenu;
class QToolBar;
class QWidget;

namespace brimla::dialogs {

// A menu on Window's menu bar; Name, when given, is its object name.
QMenu* AddMenu(QMainWindow* Window, const char* Caption, const char* Name = nullptr);

// A menu item named Name. Its key works while the window is active, not only
// while the menu is open, and not in the program's other windows.
QAction* AddMenuItem(QMenu* Menu, const char* Name, const char* Caption,
                     const QKeySequence& Key = {});

// A key of the window's own that no menu shows (F1 for context help).
QAction* AddWindowKey(QWidget* Window, const char* Name, const QKeySequence& Key);

// The window's fixed tool bar "Tools" with icons IconSize pixels square.
QToolBar* AddToolsBar(QMainWindow* Window, int IconSize);

// A tool-bar action named Name with a themed icon; Hint is its tool tip and
// what the status bar shows while the pointer is on it.
QAction* AddToolAction(QToolBar* Bar, const char* Name, const char* Text, const char* Icon,
                       QStyle::StandardPixmap Fallback, const char* Hint);

// The tool-bar actions both windows end with: Font, then after a separator
// the home page, mail to support and help. MailName: the mail action's name.
struct TCommonTools {
  QAction* Font = nullptr;
  QAction* Browser = nullptr;
  QAction* Mail = nullptr;
  QAction* Help = nullptr;
};
TCommonTools AddCommonTools(QToolBar* Bar, const char* MailName);

// Opens Url (a web page or a mailto:) with the desktop; tells the user when
// nothing could open it.
void OpenUrl(const QString& Url);

} // namespace brimla::dialogs
