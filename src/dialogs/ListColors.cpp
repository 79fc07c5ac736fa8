#include "dialogs/ListColors.h"

#include <QPalette>

namespace brimla::dialogs {

void ApplyListColors(QWidget* W, const QFont& F, const QColor& Text, const QColor& Background) {
  if (!W) {
    return;
  }
  W->setFont(F);
  QPalette p = W->palette();
  for (QPalette::ColorRole role :
       {QPalette::Base, QPalette::Window, QPalette::AlternateBase, QPalette::HighlightedText}) {
    p.setColor(role, Background);
  }
  for (QPalette::ColorRole role :
       {QPalette::Text, QPalette::WindowText, QPalette::Highlight, QPalette::PlaceholderText}) {
    p.setColor(role, Text);
  }
  // Disabled text halfway to the background, so a disabled field still reads as one.
  const QColor dim((Text.red() + Background.red()) / 2, (Text.green() + Background.green()) / 2,
                   (Text.blue() + Background.blue()) / 2);
  p.setColor(QPalette::Disabled, QPalette::Text, dim);
  p.setColor(QPalette::Disabled, QPalette::WindowText, dim);
  W->setPalette(p);
  // Plain widgets paint no background of their own unless asked to.
  W->setAutoFillBackground(true);
}

} // namespace brimla::dialogs
