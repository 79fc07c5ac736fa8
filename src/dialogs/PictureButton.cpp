#include "dialogs/PictureButton.h"

#include <QApplication>

namespace brimla::dialogs {

QIcon ThemeIcon(const QString& IconName, QStyle::StandardPixmap Fallback) {
  if (QIcon::hasThemeIcon(IconName)) {
    return QIcon::fromTheme(IconName);
  }
  return QApplication::style()->standardIcon(Fallback);
}

TPictureButton::TPictureButton(const QString& Caption, const QString& IconName,
                               QStyle::StandardPixmap Fallback, const QString& Hint,
                               QWidget* Parent)
    : QPushButton(ThemeIcon(IconName, Fallback), Caption, Parent) {
  setToolTip(Hint);
  setStatusTip(Hint);
  setIconSize(QSize(22, 22));
}

QAction* AddToolAction(QToolBar* Bar, const char* Name, const char* Text, const char* Icon,
                       QStyle::StandardPixmap Fallback, const char* Hint) {
  QAction* a = Bar->addAction(ThemeIcon(Icon, Fallback), Text);
  a->setObjectName(Name);
  a->setToolTip(Hint);
  a->setStatusTip(Hint);
  return a;
}

} // namespace brimla::dialogs
