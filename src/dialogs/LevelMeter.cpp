#include "dialogs/LevelMeter.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace brimla::dialogs {

double TLevelBallistics::Position(double Level) {
  if (!(Level > 0)) {
    return 0;
  }
  const double db = 20.0 * std::log10(std::min(Level, 1.0));
  return std::clamp((db - kFloorDb) / -kFloorDb, 0.0, 1.0);
}

void TLevelBallistics::Advance(double Reading, int ElapsedMs) {
  ElapsedMs = std::max(ElapsedMs, 0);
  const double target = Position(Reading);
  const double fall = kFallDbPerSec / -kFloorDb * ElapsedMs / 1000.0;
  FBar = std::max(target, FBar - fall);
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
  FPeak = FBar;
  FPeakAgeMs = 0;
  FClipMs = 0;
}

void TLevelBallistics::Reset() {
  *this = TLevelBallistics();
}

TLevelMeter::TLevelMeter(QWidget* Parent) : QWidget(Parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  FTimer.setTimerType(Qt::PreciseTimer);
  FTimer.setInterval(kRefreshMs);
  connect(&FTimer, &QTimer::timeout, this, [this] { Refresh(kRefreshMs); });
}

void TLevelMeter::SetSource(TLevelSource Source) {
  FSource = std::move(Source);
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
  update();
}

void TLevelMeter::ClearClip() {
  FBallistics.ClearMarks();
  update();
}

void TLevelMeter::SetGate(double Mark, double Sum) {
  // Repaint only when a line moves by a pixel's worth or more.
  const double unit = 1.0 / std::max(1, width());
  const double m = TLevelBallistics::Position(Mark), sm = TLevelBallistics::Position(Sum);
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
  Width = (std::max(0, R.width() - clipWidth - 3) / 4) * 4;
}

void TLevelMeter::Refresh(int ElapsedMs) {
  Feed(FSource ? FSource() : 0.0, ElapsedMs);
}

void TLevelMeter::Feed(double Reading, int ElapsedMs) {
  const double bar = FBallistics.Bar(), peak = FBallistics.Peak();
  const bool clipped = FBallistics.Clipped();
  FBallistics.Advance(Reading, ElapsedMs);
  if (FBallistics.Bar() != bar || FBallistics.Peak() != peak || FBallistics.Clipped() != clipped) {
    update();
  }
  // Without a source the timer runs only until everything is at rest.
  if (!FSource && FTimer.isActive() && FBallistics.Bar() == 0 && FBallistics.Peak() == 0 &&
      !FBallistics.Clipped()) {
    FTimer.stop();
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
  p.fillRect(r, FBackground);
  if (!FMessage.isEmpty()) {
    p.setPen(FBarColor);
    QFont f = font();
    f.setPixelSize(std::max(8, r.height() - 3));
    p.setFont(f);
    p.drawText(r.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(FMessage, Qt::ElideRight, r.width() - 6));
    return;
  }
  // Segments of 3 pixels with a gap of 1; the clip mark sits at the right end.
  const int clipWidth = std::max(6, r.height());
  const int barWidth = std::max(0, r.width() - clipWidth - 3);
  const int step = 4, seg = 3;
  const int count = barWidth / step;
  const int lit = static_cast<int>(std::lround(FBallistics.Bar() * count));
  const int peak = static_cast<int>(std::lround(FBallistics.Peak() * count));
  QColor dim = FBarColor;
  dim.setAlpha(45);
  const int top = r.top() + 2, height = std::max(1, r.height() - 4);
  for (int i = 0; i < count; ++i) {
    const bool on = i < lit || (peak > 0 && i == peak - 1);
    p.fillRect(r.left() + 1 + i * step, top, seg, height, on ? FBarColor : dim);
  }
  QColor clip = FBallistics.Clipped() ? QColor(255, 0, 0) : QColor(255, 0, 0, 50);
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

QSize TLevelScale::sizeHint() const {
  return {200, fontMetrics().height()};
}

QSize TLevelScale::minimumSizeHint() const {
  return {60, fontMetrics().height()};
}

void TLevelScale::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont f = font();
  f.setPixelSize(std::max(8, height() - 3));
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
    p.drawLine(x, 0, x, 2);
    p.drawText(std::clamp(x - w / 2, 0, std::max(0, this->width() - w)), fm.ascent() + 1, text);
  }
}

void TLevelMeter::mousePressEvent(QMouseEvent* Event) {
  ClearClip();
  Event->accept();
}

} // namespace brimla::dialogs
