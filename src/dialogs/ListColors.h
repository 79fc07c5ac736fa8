// The list look of both programs (lime on black by default): one font and one
// pair of colours given to lists, edit lines and gauges.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

namespace brimla::dialogs {

// Sets W's font and its palette roles Base/Window (Background) and
// Text/WindowText (Text) in every colour group, so that item views, edit
// lines and labels show the colours under any style. Highlight takes the text
// colour and HighlightedText the background, so selections and progress
// chunks show inverted instead of in the style's accent colour; disabled text
// is drawn halfway between the two colours.
void ApplyListColors(QWidget* W, const QFont& F, const QColor& Text, const QColor& Background);

} // namespace brimla::dialogs
