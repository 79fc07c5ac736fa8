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
  W->setPalette(p);
  // Plain widgets paint no background of their own unless asked to.
  W->setAutoFillBackground(true);
}

} // namespace brimla::dialogs
