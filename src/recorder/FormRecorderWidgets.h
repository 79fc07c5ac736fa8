// The main window's own small widgets: the record lamp and the text that
// stands over the meters while there is no input.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>
#include <array>

class QPainter;

namespace brimla::recorder {

// The blinking record lamp: a red light, dark between blinks.
class TRecordLamp : public QWidget {
  Q_OBJECT
public:
  explicit TRecordLamp(QWidget* Parent = nullptr);
  void SetLit(bool Lit);
  bool Lit() const { return FLit; }
  QSize sizeHint() const override { return {14, 14}; }

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  bool FLit = false;
};

// Text wrapped into at most MaxLines lines Width pixels wide in Font; when it
// needs more, the last line ends in an ellipsis.
QStringList FitLines(const QString& Text, const QFont& Font, int Width, int MaxLines);

// Why there is no live input, over the meters: the meters' rows are one line
// each, too short for the system's reason, so the text wraps over the whole
// meter area. The tool tip has it whole should even that be too short.
class TMeterMessage : public QWidget {
  Q_OBJECT
public:
  explicit TMeterMessage(QWidget* Parent = nullptr);
  void SetText(const QString& Text);
  QString Text() const { return FText; }
  void SetColors(const QColor& Text, const QColor& Background);
  // The lines as they are drawn at the present size.
  QStringList Lines() const;
  // The meters' rows give the size; the text never asks for more.
  QSize sizeHint() const override { return {0, 0}; }

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  QString FText;
  QColor FTextColor{0, 255, 0};
  QColor FBackground{0, 0, 0};
};

// Counters (digits and their separators) drawn from glyphs looked up once
// per font. A general text draw shapes each new string anew, which cost more
// than all the rest of a repaint of the counters; digits and separators need
// no shaping (no ligatures, no kerning between them). Any other character
// goes the general way.
class TCounterText {
public:
  // As QPainter::drawText(Rect, Flags, Text) with a single line and the
  // painter's font and pen.
  void Draw(QPainter& Painter, const QRect& Rect, int Flags, const QString& Text);

private:
  bool Prepare(const QFont& Font);
  QFont FFont;
  bool FReady = false;
  QRawFont FRaw;
  qreal FAscent = 0, FHeight = 0;
  static constexpr char kChars[] = "0123456789:.,- ";
  std::array<quint32, sizeof kChars - 1> FGlyph{};
  std::array<qreal, sizeof kChars - 1> FAdvance{};
  // Reused from draw to draw.
  QList<quint32> FIndexes;
  QList<QPointF> FPositions;
};

// The track list's Time and Size cells, which change ten times a second
// while recording: one line of text over the view's own cell background,
// without the style's general item layout (most of a repaint's cost).
class TCounterDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
             const QModelIndex& Index) const override;

private:
  mutable TCounterText FText;
};

// The Time and Size counters under the meters, drawn as TCounterText does.
class TCounterLabel : public QLabel {
  Q_OBJECT
public:
  using QLabel::QLabel;

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  TCounterText FText;
};

} // namespace brimla::recorder
