/*
 * Picks the button's icon once, while the base class is being constructed, so the choice between
 * theme and style is not made again later; one hint serves as both tooltip and status tip.
 */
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

} // namespace brimla::dialogs
