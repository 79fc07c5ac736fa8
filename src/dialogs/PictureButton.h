// The picture push button of both programs: an icon from the desktop's icon
// theme (with a built-in fallback from Qt's style), a caption and a hint.
#pragma once

#include <QPushButton>
#include <QStyle>
#include <QToolBar>

namespace brimla::dialogs {

class TPictureButton : public QPushButton {
  Q_OBJECT
public:
  // IconName: a freedesktop icon name such as "media-playback-stop";
  // Fallback: the style's standard icon when the theme has none.
  TPictureButton(const QString& Caption, const QString& IconName, QStyle::StandardPixmap Fallback,
                 const QString& Hint, QWidget* Parent = nullptr);
};

// A themed icon, or the style's standard one when the theme lacks it.
QIcon ThemeIcon(const QString& IconName, QStyle::StandardPixmap Fallback);

// A tool-bar action named Name with a themed icon and Hint as tool and status tip.
QAction* AddToolAction(QToolBar* Bar, const char* Name, const char* Text, const char* Icon,
                       QStyle::StandardPixmap Fallback, const char* Hint);

} // namespace brimla::dialogs
