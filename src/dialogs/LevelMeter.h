// The level meter of the recorder: one channel's level as a bar of lit
// segments (lime on black by default) with a peak mark that holds and then
// falls, a bar that follows rises at once and falls smoothly, and a clip mark
// that lights when the input reaches full scale.
//
// The meter never runs per audio buffer: a timer of about 10 Hz asks its
// source for the highest level since the last ask, which the audio side keeps
// without allocation. The ballistics live in TLevelBallistics so that tests
// can step them with a clock of their own. A step repaints only the segments
// whose look changed, from strips drawn once per size and colour.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace brimla::dialogs {

// How a meter's bar, peak mark and clip mark move, time given by the caller.
class TLevelBallistics {
public:
  // Levels are fractions of full scale (0 silence, 1 full scale).
  static constexpr double kFloorDb = -60.0;     // the bar's left end
  static constexpr double kFallDbPerSec = 26.0; // how fast the bar falls
  static constexpr int kPeakHoldMs = 1500;      // the peak mark stays this long
  static constexpr int kClipHoldMs = 2000;      // the clip mark stays this long
  static constexpr double kClipLevel = 32767.0 / 32768.0;

  // One step: Reading is the highest level since the last step, ElapsedMs the
  // time since then.
  void Advance(double Reading, int ElapsedMs);
  void Reset();
  // The peak mark back to the bar and the clip mark off.
  void ClearMarks();

  // Positions on the bar, 0 (left end) to 1 (full scale), dB-scaled.
  double Bar() const { return FBar; }
  double Peak() const { return FPeak; }
  bool Clipped() const { return FClipMs > 0; }

  static double Position(double Level);

private:
  double FBar = 0;
  double FPeak = 0;
  int FPeakAgeMs = 0;
  int FClipMs = 0;
};

class TLevelMeter : public QWidget {
  Q_OBJECT
public:
  // About 10 Hz when the meter polls a source of its own: each frame is a
  // repaint of the window. (The recorder feeds its meters from its own
  // frames instead: its display tick, or one per capture period.)
  static constexpr int kRefreshMs = 97;
  // Returns the highest level (0 to 1) since it was last asked.
  using TLevelSource = std::function<double()>;

  explicit TLevelMeter(QWidget* Parent = nullptr);

  // A source to poll; none stops the timer and lets the bar fall to rest.
  void SetSource(TLevelSource Source);
  // A text shown where the bar would move (for example that no input device
  // could be opened); empty shows the bar again.
  void SetMessage(const QString& Text);
  QString Message() const { return FMessage; }
  void SetColors(const QColor& Bar, const QColor& Background);
  QColor BarColor() const { return FBarColor; }
  QColor BackgroundColor() const { return FBackground; }
  // Clicking the meter clears the clip mark, as does this.
  void ClearClip();
  // The noise gate's mark and the live gate sum's line, as levels (fractions
  // of full scale) on the bar's scale; 0 or less hides either.
  void SetGate(double Mark, double Sum);
  double GateMark() const { return FGateMark; }
  double GateSum() const { return FGateSum; }
  // Where the bar lies in a meter of the given rectangle (the scale lines up with it).
  static void BarSpan(const QRect& R, int& Left, int& Width);

  const TLevelBallistics& Ballistics() const { return FBallistics; }
  bool Polling() const { return FTimer.isActive(); }
  int RefreshInterval() const { return FTimer.interval(); }
  // One refresh as the timer does it (tests call it with their own times).
  void Refresh(int ElapsedMs);
  // One refresh with a reading from outside: for meters that share one feed
  // read once per display frame by their owner's timer (no source set).
  void Feed(double Reading, int ElapsedMs);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;

private:
  // What a paint shows of the ballistics, in segments.
  struct TDrawn {
    int Lit = 0;  // segments lit from the left
    int Peak = 0; // the peak mark's segment plus one; 0: none
    bool Clip = false;
    bool operator==(const TDrawn&) const = default;
  };
  TDrawn Drawn() const;
  int SegmentCount() const;
  // Asks for a repaint of what differs between two looks.
  void Invalidate(const TDrawn& Before, const TDrawn& After);
  // The segments [From, To) on the widget.
  QRect Segments(int From, int To) const;
  QRect ClipRect() const;
  void MakeStrips();

  TLevelSource FSource;
  // The bar with every segment lit, and with every segment dim, for the
  // current size and colours (made again when either changes).
  QPixmap FLitStrip;
  QPixmap FDimStrip;
  TLevelBallistics FBallistics;
  QTimer FTimer;
  QString FMessage;
  QColor FBarColor{0, 255, 0};
  QColor FBackground{0, 0, 0};
  double FGateMark = 0;
  double FGateSum = 0;
};

// The dB scale under the meters: -60 to 0 dBFS, lined up with TLevelMeter's bar.
class TLevelScale : public QWidget {
  Q_OBJECT
public:
  explicit TLevelScale(QWidget* Parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* Event) override;
};

} // namespace brimla::dialogs
