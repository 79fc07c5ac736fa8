// The picture push button of both programs: an icon from the desktop's icon
// theme (with a built-in fallback from Qt's style), a caption and a hint.
#pragma once

#include <QPushButton>
#include <QStyle>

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

} // namespace brimla::dialogs
