/*
 * Draws a segmented level meter with peak, clip and gate marks, and a dB scale to go with it. A
 * timer calls Refresh, which passes the source's reading to Feed; TLevelBallistics turns it into
 * bar, peak and clip state. Drawn() rounds that state to whole segments, and comparing it before
 * and after a change limits the repaint to the segments that differ. paintEvent copies from two
 * prepared strips, one lit and one dim, which are rebuilt after a change of size, pixel ratio or
 * colours.
 */
#include "dialogs/LevelMeter.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>

namespace brimla::dialogs {

double TLevelBallistics::Position(double Level) {
  // Written as a negation so that NaN, like zero and negative levels, gives 0 and never reaches
  // log10.
  if (!(Level > 0)) {
    return 0;
  }
  const double db = 20.0 * std::log10(std::min(Level, 1.0));
  // Maps the floor to 0 and full scale to 1. With a floor of -50, for instance, a level of 0.1 is
  // -20 dB and gives 30 / 50 = 0.6.
  return std::clamp((db - kFloorDb) / -kFloorDb, 0.0, 1.0);
}

void TLevelBallistics::Advance(double Reading, int ElapsedMs) {
  ElapsedMs = std::max(ElapsedMs, 0);
  const double target = Position(Reading);
  // The fall in dB per second, turned into a share of the scale for this step. At 20 dB per
  // second, a floor of -50 and 50 ms it would be 0.02.
  const double fall = kFallDbPerSec / -kFloorDb * ElapsedMs / 1000.0;
  // The bar jumps up at once but drops by no more than fall.
  FBar = std::max(target, FBar - fall);
  // An equal level counts too, so a steady tone keeps restarting the hold.
  if (target >= FPeak) {
    FPeak = target;
    FPeakAgeMs = 0;
  } else {
    FPeakAgeMs += ElapsedMs;
    if (FPeakAgeMs > kPeakHoldMs) {
      // After the hold the mark falls at the bar's speed, never below it.
      FPeak = std::max(FBar, FPeak - fall);
    }
  }
  if (Reading >= kClipLevel) {
    FClipMs = kClipHoldMs;
  } else {
    FClipMs = std::max(0, FClipMs - ElapsedMs);
  }
}

void TLevelBallistics::ClearMarks() {
  // The mark goes to the bar, not to 0, because the peak must not stand below it.
  FPeak = FBar;
  FPeakAgeMs = 0;
  FClipMs = 0;
}

void TLevelBallistics::Reset() {
  *this = TLevelBallistics();
}

TLevelMeter::TLevelMeter(QWidget* Parent) : QWidget(Parent) {
  // Qt no longer clears the background, so paintEvent has to cover the whole widget: with the dim
  // strip, or with a fill behind a message.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  FTimer.setTimerType(Qt::PreciseTimer);
  FTimer.setInterval(kRefreshMs);
  connect(&FTimer, &QTimer::timeout, this, [this] { Refresh(kRefreshMs); });
}

void TLevelMeter::SetSource(TLevelSource Source) {
  FSource = std::move(Source);
  // Even without a source the timer must run while something is still showing, so that it can fall
  // to rest; Feed then stops it.
  if (FSource || FBallistics.Bar() > 0 || FBallistics.Peak() > 0) {
    FTimer.start();
  }
}

void TLevelMeter::SetMessage(const QString& Text) {
  if (Text != FMessage) {
    FMessage = Text;
    setToolTip(Text);
    update();
  }
}

void TLevelMeter::SetColors(const QColor& Bar, const QColor& Background) {
  FBarColor = Bar;
  FBackground = Background;
  // Null strips make the next paintEvent draw them again in the new colours.
  FLitStrip = FDimStrip = QPixmap();
  update();
}

void TLevelMeter::ClearClip() {
  const TDrawn before = Drawn();
  FBallistics.ClearMarks();
  Invalidate(before, Drawn());
}

void TLevelMeter::SetGate(double Mark, double Sum) {
  // Repaint only when a line moves by a pixel's worth or more.
  const double unit = 1.0 / std::max(1, width());
  const double m = TLevelBallistics::Position(Mark), sm = TLevelBallistics::Position(Sum);
  // The comparison is with the values last accepted, so small moves add up until they reach a
  // pixel. The tests for > 0 catch a line that appears or vanishes at position 0, where a level
  // below the floor also lands.
  if (std::fabs(m - TLevelBallistics::Position(FGateMark)) >= unit ||
      std::fabs(sm - TLevelBallistics::Position(FGateSum)) >= unit ||
      (Mark > 0) != (FGateMark > 0) || (Sum > 0) != (FGateSum > 0)) {
    FGateMark = Mark;
    FGateSum = Sum;
    update();
  }
}

void TLevelMeter::BarSpan(const QRect& R, int& Left, int& Width) {
  const int clipWidth = std::max(6, R.height());
  Left = R.left() + 1;
  // Rounded down to whole segments of 4 pixels. A 200 by 14 rect has a clip width of 14, so 183 /
  // 4 gives 45 segments and a width of 180.
  Width = (std::max(0, R.width() - clipWidth - 3) / 4) * 4;
}

void TLevelMeter::Refresh(int ElapsedMs) {
  Feed(FSource ? FSource() : 0.0, ElapsedMs);
}

void TLevelMeter::Feed(double Reading, int ElapsedMs) {
  const TDrawn before = Drawn();
  FBallistics.Advance(Reading, ElapsedMs);
  Invalidate(before, Drawn());
  // Without a source the timer runs only until everything is at rest.
  if (!FSource && FTimer.isActive() && FBallistics.Bar() == 0 && FBallistics.Peak() == 0 &&
      !FBallistics.Clipped()) {
    FTimer.stop();
  }
}

// Segments of 3 pixels with a gap of 1; the clip mark sits at the right end.
namespace {
// BarSpan has this step as a plain 4 and repeats the formula of ClipWidth; change them together,
// or the gate lines no longer match the segments.
constexpr int kStep = 4, kSeg = 3;
int ClipWidth(const QRect& R) {
  return std::max(6, R.height());
}
} // namespace

int TLevelMeter::SegmentCount() const {
  const QRect r = rect();
  return std::max(0, r.width() - ClipWidth(r) - 3) / kStep;
}

TLevelMeter::TDrawn TLevelMeter::Drawn() const {
  const int count = SegmentCount();
  TDrawn d;
  d.Lit = static_cast<int>(std::lround(FBallistics.Bar() * count));
  d.Peak = static_cast<int>(std::lround(FBallistics.Peak() * count));
  d.Clip = FBallistics.Clipped();
  return d;
}

// Covers the segments from From up to but not including To, each with its gap; equal arguments
// give an empty rect.
QRect TLevelMeter::Segments(int From, int To) const {
  const QRect r = rect();
  return QRect(r.left() + 1 + From * kStep, r.top(), (To - From) * kStep, r.height());
}

QRect TLevelMeter::ClipRect() const {
  const QRect r = rect();
  // QRect::right() is left + width - 1, hence the + 1.
  return QRect(r.right() - ClipWidth(r) + 1, r.top(), ClipWidth(r), r.height());
}

void TLevelMeter::Invalidate(const TDrawn& Before, const TDrawn& After) {
  if (Before == After || !FMessage.isEmpty()) {
    return; // the same pixels, or a message where the bar would be
  }
  // One update() for all that changed: each has a cost of its own.
  QRegion dirty;
  if (Before.Lit != After.Lit) {
    dirty |= Segments(std::min(Before.Lit, After.Lit), std::max(Before.Lit, After.Lit));
  }
  if (Before.Peak != After.Peak) {
    // Peak counts from 1: a value of p marks segment p - 1, and 0 means no mark. Both the old and
    // the new place need repainting.
    for (int p : {Before.Peak, After.Peak}) {
      if (p > 0) {
        dirty |= Segments(p - 1, p);
      }
    }
  }
  if (Before.Clip != After.Clip) {
    dirty |= ClipRect();
  }
  update(dirty);
}

void TLevelMeter::MakeStrips() {
  const qreal dpr = devicePixelRatioF();
  const QRect r = rect();
  const int count = SegmentCount();
  const int top = r.top() + 2, height = std::max(1, r.height() - 4);
  QColor dim = FBarColor;
  dim.setAlpha(45);
  for (QPixmap* strip : {&FLitStrip, &FDimStrip}) {
    *strip = QPixmap(r.size() * dpr);
    // Set before the painter is made, so that the drawing below uses logical pixels although the
    // pixmap holds size times dpr.
    strip->setDevicePixelRatio(dpr);
    strip->fill(FBackground);
    QPainter p(strip);
    for (int i = 0; i < count; ++i) {
      p.fillRect(r.left() + 1 + i * kStep, top, kSeg, height,
                 strip == &FLitStrip ? FBarColor : dim);
    }
  }
}

QSize TLevelMeter::sizeHint() const {
  return {200, 14};
}

QSize TLevelMeter::minimumSizeHint() const {
  return {60, 10};
}

void TLevelMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  if (!FMessage.isEmpty()) {
    p.fillRect(r, FBackground);
    p.setPen(FBarColor);
    QFont f = font();
    f.setPixelSize(std::max(8, r.height() - 3));
    p.setFont(f);
    p.drawText(r.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(FMessage, Qt::ElideRight, r.width() - 6));
    return;
  }
  // Sizes are compared in logical pixels and rounded, since a fractional pixel ratio need not
  // divide evenly.
  if (FLitStrip.isNull() || FLitStrip.deviceIndependentSize().toSize() != r.size() ||
      FLitStrip.devicePixelRatio() != devicePixelRatioF()) {
    MakeStrips();
  }
  // The lit part, the dim rest and the peak mark, cut from the strips; Qt
  // clips all of it to what was asked to be repainted.
  const TDrawn d = Drawn();
  p.drawPixmap(0, 0, FDimStrip);
  // With no bar or no peak the range is empty and skipped.
  for (const QRect& on : {Segments(0, d.Lit), Segments(std::max(0, d.Peak - 1), d.Peak)}) {
    if (!on.isEmpty()) {
      p.save();
      p.setClipRect(on);
      p.drawPixmap(0, 0, FLitStrip);
      p.restore();
    }
  }
  const int top = r.top() + 2, height = std::max(1, r.height() - 4);
  const int clipWidth = ClipWidth(r);
  QColor clip = d.Clip ? QColor(255, 0, 0) : QColor(255, 0, 0, 50);
  p.fillRect(r.right() - clipWidth + 1, top, clipWidth - 1, height, clip);
  // The gate sum: a thin line across the middle up to where it stands; the
  // gate reports silence while it stays left of the Noise Gate's mark.
  int left = 0, width = 0;
  BarSpan(r, left, width);
  if (FGateSum > 0) {
    const int x =
        left + static_cast<int>(std::lround(TLevelBallistics::Position(FGateSum) * width));
    p.fillRect(left, r.center().y(), std::max(1, x - left), 1, QColor(255, 255, 255));
    p.fillRect(x - 1, top + 1, 2, height - 2, QColor(255, 255, 255));
  }
  // Drawn last, so the Noise Gate's mark stays visible over the sum line.
  if (FGateMark > 0) {
    const int x =
        left + static_cast<int>(std::lround(TLevelBallistics::Position(FGateMark) * width));
    p.fillRect(x - 1, r.top(), 3, r.height(), QColor(255, 170, 0));
  }
}

TLevelScale::TLevelScale(QWidget* Parent) : QWidget(Parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setToolTip("dBFS; the orange mark is the Noise Gate, the white line the gate sum");
}

// Room for the ticks above the numbers: drawn over them they read as
// apostrophes ("-5'0").
constexpr int kTickHeight = 3;

QSize TLevelScale::sizeHint() const {
  return {200, fontMetrics().height() + kTickHeight};
}

QSize TLevelScale::minimumSizeHint() const {
  return {60, fontMetrics().height() + kTickHeight};
}

void TLevelScale::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont f = font();
  f.setPixelSize(std::max(8, height() - kTickHeight - 3));
  p.setFont(f);
  p.setPen(palette().color(QPalette::WindowText));
  int left = 0, width = 0;
  TLevelMeter::BarSpan(rect(), left, width);
  const QFontMetrics fm = p.fontMetrics();
  for (int db = static_cast<int>(TLevelBallistics::kFloorDb); db <= 0; db += 10) {
    const double pos = (db - TLevelBallistics::kFloorDb) / -TLevelBallistics::kFloorDb;
    const int x = left + static_cast<int>(std::lround(pos * width));
    const QString text = QString::number(db);
    const int w = fm.horizontalAdvance(text);
    p.drawLine(x, 0, x, kTickHeight - 1);
    // The clamp keeps the outer numbers inside the widget. The inner max keeps its upper bound
    // from dropping below 0 when the text is wider than the widget, as std::clamp requires ordered
    // bounds.
    p.drawText(std::clamp(x - w / 2, 0, std::max(0, this->width() - w)), kTickHeight + fm.ascent(),
               text);
  }
}

void TLevelMeter::mousePressEvent(QMouseEvent* Event) {
  ClearClip();
  Event->accept();
}

} // namespace brimla::dialogs
