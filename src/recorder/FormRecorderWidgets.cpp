/*
 * Paints the record lamp, the message over the meters and the time and size counters. The message
 * is wrapped by FitLines to the size the widget has at that moment, so a resize needs no stored
 * layout. The counter label and the list delegate each hold a TCounterText, whose Draw asks
 * Prepare for glyphs cached by font and places them itself. Whenever the font or a character does
 * not suit that path, Draw hands the whole string to QPainter::drawText.
 */
#include "recorder/FormRecorderWidgets.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <cstring>

namespace brimla::recorder {

// --- Record lamp --------------------------------------------------------------------

TRecordLamp::TRecordLamp(QWidget* Parent) : QWidget(Parent) {
  setFixedSize(14, 14);
  // Hiding the lamp keeps its place in the layout, so its neighbours do not move.
  QSizePolicy keep = sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  setSizePolicy(keep);
}

// Repaints only on a real change, so a caller may set the same state repeatedly at no cost. The
// blinking itself is up to the caller.
void TRecordLamp::SetLit(bool Lit) {
  if (Lit != FLit) {
    FLit = Lit;
    update();
  }
}

void TRecordLamp::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(90, 0, 0), 1));
  p.setBrush(FLit ? QColor(255, 0, 0) : QColor(70, 0, 0));
  // At 14 pixels the ellipse runs from 1.5 to 12.5. The one-pixel pen widens that to 1 and 13,
  // which leaves a clear pixel on each side.
  p.drawEllipse(QRectF(1.5, 1.5, width() - 3, height() - 3));
}

// --- Meter message -------------------------------------------------------------------

QStringList FitLines(const QString& Text, const QFont& Font, int Width, int MaxLines) {
  QStringList lines;
  if (Text.isEmpty() || Width <= 0 || MaxLines <= 0) {
    return lines;
  }
  const QFontMetrics metrics(Font);
  // A line break in the text (system messages have them, in either order of
  // CR and LF) starts a new line.
  QString text = Text;
  // The pairs must go before the lone CR; otherwise a CR LF would become two line breaks and leave
  // an empty line.
  text.replace("\r\n", "\n").replace("\n\r", "\n").replace('\r', '\n');
  // QTextLayout does not break at a newline character, but it does at the line separator.
  text.replace('\n', QChar::LineSeparator);
  QTextLayout layout(text, Font);
  QTextOption option;
  // Breaks between words where it can, and inside a word that is wider than the line by itself.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(Width);
    // With MaxLines 2 the first pass has 0 + 1 and adds a normal line; the second has 1 + 1 and
    // takes all the remaining text. simplified() turns line breaks in that rest into spaces, so it
    // stays one line.
    if (lines.size() + 1 == MaxLines) {
      // The last line there is room for takes the rest, cut if need be.
      lines << metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, Width);
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
  }
  layout.endLayout();
  return lines;
}

TMeterMessage::TMeterMessage(QWidget* Parent) : QWidget(Parent) {
  // Tells Qt not to clear the background first, which obliges paintEvent to fill the whole
  // rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void TMeterMessage::SetText(const QString& Text) {
  if (Text != FText) {
    FText = Text;
    setToolTip(Text);
    update();
  }
}

void TMeterMessage::SetColors(const QColor& Text, const QColor& Background) {
  FTextColor = Text;
  FBackground = Background;
  update();
}

QStringList TMeterMessage::Lines() const {
  const QRect area = contentsRect().adjusted(3, 0, -3, 0);
  // At least 1, as it is a divisor below. An area 40 high with lines of 16 holds 2 lines; one 10
  // high would give 0 and is raised to 1, so some text still shows.
  const int lineHeight = std::max(1, fontMetrics().lineSpacing());
  return FitLines(FText, font(), area.width(), std::max(1, area.height() / lineHeight));
}

void TMeterMessage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), FBackground);
  p.setPen(FTextColor);
  // Must be the same inset as in Lines, or the text would be wrapped for another width than it is
  // drawn in. No word wrap is asked for here, as the joined lines are already broken.
  const QRect area = contentsRect().adjusted(3, 0, -3, 0);
  p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft, Lines().join('\n'));
}

void TCounterDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                             const QModelIndex& Index) const {
  // A copy, because initStyleOption fills in the cell's text, font and state, and Option is const.
  QStyleOptionViewItem opt = Option;
  initStyleOption(&opt, Index);
  const QWidget* view = opt.widget;
  QStyle* style = view ? view->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, Painter, view);
  const bool selected = (opt.state & QStyle::State_Selected) != 0;
  const QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) == 0  ? QPalette::Disabled
                                     : (opt.state & QStyle::State_Active) == 0 ? QPalette::Inactive
                                                                               : QPalette::Normal;
  // The painter is shared with the other cells, so the font, pen and clip set here must be undone.
  Painter->save();
  Painter->setFont(opt.font);
  Painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
  // The style's text margin, as its own item layout leaves it.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  const QRect text = opt.rect.adjusted(margin, 0, -margin, 0);
  // Clipped, not elided: the columns are made wide enough for the counters,
  // and eliding would lay the text out a second time.
  Painter->setClipRect(text);
  FText.Draw(*Painter, text, static_cast<int>(opt.displayAlignment) | Qt::TextSingleLine, opt.text);
  Painter->restore();
}

// --- Counters ----------------------------------------------------------------------

bool TCounterText::Prepare(const QFont& Font) {
  // A failure is remembered too: FRaw stays invalid and the same font is not tried again. FReady
  // is needed because a new object's default font could equal the first one asked for.
  if (FReady && Font == FFont) {
    return FRaw.isValid();
  }
  FFont = Font;
  FReady = true;
  FRaw = QRawFont::fromFont(Font);
  if (!FRaw.isValid()) {
    return false;
  }
  const QList<quint32> glyphs = FRaw.glyphIndexesForString(QString::fromLatin1(kChars));
  const QList<QPointF> advances = FRaw.advancesForGlyphIndexes(glyphs);
  // Each character needs exactly one glyph, since FGlyph and FAdvance are indexed by position in
  // kChars. Glyph 0 is what a font gives for a character it lacks.
  if (glyphs.size() != static_cast<qsizetype>(FGlyph.size()) || advances.size() != glyphs.size() ||
      glyphs.contains(0u)) {
    FRaw = QRawFont(); // a font without them: the general way
    return false;
  }
  for (size_t i = 0; i < FGlyph.size(); ++i) {
    FGlyph[i] = glyphs[static_cast<qsizetype>(i)];
    FAdvance[i] = advances[static_cast<qsizetype>(i)].x();
  }
  const QFontMetricsF m(Font);
  FAscent = m.ascent();
  FHeight = m.ascent() + m.descent();
  return true;
}

void TCounterText::Draw(QPainter& Painter, const QRect& Rect, int Flags, const QString& Text) {
  const QFont& font = Painter.font();
  // The cached advances know nothing of extra letter or word spacing, so a font with either takes
  // the general way.
  bool fast = Prepare(font) && font.letterSpacing() == 0 && font.wordSpacing() == 0;
  FIndexes.clear();
  FPositions.clear();
  qreal x = 0;
  for (qsizetype i = 0; fast && i < Text.size(); ++i) {
    // strchr also finds the terminating zero, which would give index 15 in arrays of 15 entries; a
    // zero character is therefore refused first. Characters from 128 up are refused before the
    // cast to char.
    const char* at = Text[i].unicode() < 128 && Text[i].unicode() > 0
                         ? std::strchr(kChars, static_cast<char>(Text[i].unicode()))
                         : nullptr;
    if (!at) {
      fast = false;
      break;
    }
    // For "1:05" the indexes are 1, 10, 0 and 5. With digits 7 wide and the colon 3, the glyphs
    // stand at 0, 7, 10 and 17, and x ends as the full width, 24.
    const size_t k = static_cast<size_t>(at - kChars);
    FIndexes.append(FGlyph[k]);
    FPositions.append(QPointF(x, 0));
    x += FAdvance[k];
  }
  if (!fast) {
    Painter.drawText(Rect, Flags, Text);
    return;
  }
  // Placed as the general text layout places one line.
  qreal left = Rect.left();
  // For a rectangle starting at 100 and 50 wide, a text of 24 starts at 126 when right-aligned and
  // at 113 when centred. Left plus width is used because QRect::right() is one less.
  if (Flags & Qt::AlignRight) {
    left = Rect.left() + Rect.width() - x;
  } else if (Flags & Qt::AlignHCenter) {
    left = Rect.left() + (Rect.width() - x) / 2;
  }
  qreal top = Rect.top();
  if (Flags & Qt::AlignBottom) {
    top = Rect.top() + Rect.height() - FHeight;
  } else if (Flags & Qt::AlignVCenter) {
    top = Rect.top() + (Rect.height() - FHeight) / 2;
  }
  QGlyphRun run;
  run.setRawFont(FRaw);
  run.setGlyphIndexes(FIndexes);
  run.setPositions(FPositions);
  // Glyph runs carry no font decoration of their own, so the lines are copied from the font.
  run.setUnderline(font.underline());
  run.setStrikeOut(font.strikeOut());
  run.setOverline(font.overline());
  // Glyph positions refer to the baseline, hence the ascent added to the top.
  Painter.drawGlyphRun(QPointF(left, top + FAscent), run);
}

void TCounterLabel::paintEvent(QPaintEvent*) {
  // What QLabel draws for a plain one-line text, but for the shaping.
  QPainter p(this);
  drawFrame(&p);
  const int m = margin();
  const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
  p.setPen(palette().color(group, foregroundRole()));
  // contentsRect already leaves out the frame; the label's margin is taken off separately.
  FText.Draw(p, contentsRect().adjusted(m, m, -m, -m),
             static_cast<int>(alignment()) | Qt::TextSingleLine, text());
}

} // namespace brimla::recorder
