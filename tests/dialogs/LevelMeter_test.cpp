#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <cmath>

#include "dialogs/LevelMeter.h"

using namespace brimla;
using dialogs::TLevelBallistics;
using dialogs::TLevelMeter;

namespace {

// Turns decibels relative to full scale into an amplitude: 0 gives 1.0 and -6 gives about 0.501.
double FromDb(double Db) {
  return std::pow(10.0, Db / 20.0);
}

TEST(LevelMeter, BarRisesAtOnceAndFallsSmoothly) {
  TLevelBallistics b;
  b.Advance(FromDb(-6), 33);
  EXPECT_NEAR(b.Bar(), TLevelBallistics::Position(FromDb(-6)), 1e-9);
  EXPECT_NEAR(b.Bar(), 54.0 / 60.0, 1e-9);
  // Silence: the bar falls by the same small step each refresh until it rests.
  double last = b.Bar();
  const double step = TLevelBallistics::kFallDbPerSec / 60.0 * 0.033;
  int steps = 0;
  while (b.Bar() > 0) {
    b.Advance(0, 33);
    ASSERT_LE(last - b.Bar(), step + 1e-9) << "fell too fast at step " << steps;
    ASSERT_LT(b.Bar(), last);
    last = b.Bar();
    ++steps;
  }
  // -6 dB to the floor of -60 dB at 26 dB/s takes about 2.1 s, about 63 refreshes.
  EXPECT_NEAR(steps, 54.0 / 26.0 / 0.033, 2.0);
}

TEST(LevelMeter, PeakHoldsThenFallsNeverBelowTheBar) {
  TLevelBallistics b;
  b.Advance(FromDb(-3), 33);
  const double peak = b.Peak();
  int held = 0;
  // Exact comparison works because a held mark does not move at all; the limit of 5000 ms stops
  // the loop if it never falls.
  while (b.Peak() == peak && held < 5000) {
    b.Advance(FromDb(-40), 100);
    held += 100;
  }
  EXPECT_GE(held, TLevelBallistics::kPeakHoldMs);
  // Time is counted in steps of 100 ms, so the fall may be noticed up to one step late.
  EXPECT_LE(held, TLevelBallistics::kPeakHoldMs + 100);
  for (int i = 0; i < 100; ++i) {
    b.Advance(FromDb(-40), 100);
    ASSERT_GE(b.Peak(), b.Bar());
  }
  EXPECT_NEAR(b.Peak(), TLevelBallistics::Position(FromDb(-40)), 1e-9);
  // A new higher level takes the mark at once.
  b.Advance(FromDb(-1), 33);
  EXPECT_NEAR(b.Peak(), TLevelBallistics::Position(FromDb(-1)), 1e-9);
}

TEST(LevelMeter, ClipMarkLightsAtFullScaleAndGoesOut) {
  struct Case {
    double Reading;
    bool Clip;
  } cases[] = {{1.0, true}, {32767.0 / 32768.0, true}, {32766.0 / 32768.0, false}, {0.5, false}};
  // 32767/32768 is the largest positive 16-bit sample and already counts as clipped; one step
  // lower does not.
  for (const Case& c : cases) {
    TLevelBallistics b;
    b.Advance(c.Reading, 33);
    EXPECT_EQ(b.Clipped(), c.Clip) << c.Reading;
    // The hold starts after the Advance that lit the mark: it survives kClipHoldMs - 1 and goes
    // out with the next millisecond.
    b.Advance(0, TLevelBallistics::kClipHoldMs - 1);
    EXPECT_EQ(b.Clipped(), c.Clip) << c.Reading;
    b.Advance(0, 1);
    EXPECT_FALSE(b.Clipped()) << c.Reading;
  }
}

TEST(LevelMeter, PositionIsDecibelScaled) {
  EXPECT_EQ(TLevelBallistics::Position(0), 0);
  EXPECT_EQ(TLevelBallistics::Position(-1), 0);
  EXPECT_EQ(TLevelBallistics::Position(FromDb(-66)), 0);
  EXPECT_NEAR(TLevelBallistics::Position(FromDb(-30)), 0.5, 1e-9);
  EXPECT_EQ(TLevelBallistics::Position(1), 1);
  EXPECT_EQ(TLevelBallistics::Position(3), 1);
}

// Counts the pixels of one colour in a grab of the meter.
int CountColor(const QImage& Image, QColor Color) {
  int n = 0;
  for (int y = 0; y < Image.height(); ++y) {
    for (int x = 0; x < Image.width(); ++x) {
      // Adds 1 for an exact match only, so blended edge pixels are not counted.
      n += Image.pixelColor(x, y) == Color;
    }
  }
  return n;
}

TEST(LevelMeter, DrawsLitSegmentsInTheBarColourOnTheBackground) {
  TLevelMeter meter;
  meter.resize(200, 14);
  // Captured by reference, so changing it later changes what the next Refresh reads.
  double level = FromDb(-24);
  meter.SetSource([&level] { return level; });
  meter.Refresh(33);
  QImage half = meter.grab().toImage();
  const QColor lime(0, 255, 0), black(0, 0, 0), red(255, 0, 0);
  const int halfLit = CountColor(half, lime);
  EXPECT_GT(halfLit, 0);
  EXPECT_GT(CountColor(half, black), 0);
  EXPECT_EQ(CountColor(half, red), 0);
  level = 1.0;
  meter.Refresh(33);
  QImage full = meter.grab().toImage();
  // Going from half to full scale should about double the lit pixels; a factor of 1.5 leaves some
  // slack.
  EXPECT_GT(CountColor(full, lime), halfLit * 3 / 2);
  EXPECT_GT(CountColor(full, red), 0) << "clip mark";
  // No Refresh follows, because the source still reads 1.0 and would light the mark again.
  meter.ClearClip();
  EXPECT_EQ(CountColor(meter.grab().toImage(), red), 0);

  meter.SetColors(Qt::yellow, Qt::blue);
  QImage coloured = meter.grab().toImage();
  EXPECT_EQ(CountColor(coloured, lime), 0);
  EXPECT_GT(CountColor(coloured, Qt::yellow), 0);
  EXPECT_GT(CountColor(coloured, Qt::blue), 0);
}

// The Noise Gate's mark and the gate sum's line stand where their levels
// lie on the dB scale.
TEST(LevelMeter, GateMarkAndGateSumLineStandOnTheScale) {
  TLevelMeter meter;
  meter.resize(200, 14);
  const QColor orange(255, 170, 0), white(255, 255, 255);
  EXPECT_EQ(CountColor(meter.grab().toImage(), orange), 0);
  int left = 0, width = 0;
  TLevelMeter::BarSpan(meter.rect(), left, width);
  // Rightmost column of a colour.
  auto column = [](const QImage& I, QColor C) {
    int at = -1;
    for (int x = 0; x < I.width(); ++x) {
      for (int y = 0; y < I.height(); ++y) {
        if (I.pixelColor(x, y) == C) {
          at = x;
        }
      }
    }
    return at;
  };
  for (double db : {-45.0, -30.0, -12.0}) {
    SCOPED_TRACE(db);
    meter.SetGate(FromDb(db), FromDb(db - 15));
    const QImage shot = meter.grab().toImage();
    const double mark = left + (db + 60) / 60 * width;
    EXPECT_NEAR(column(shot, orange), mark + 1, 1.5);
    EXPECT_NEAR(column(shot, white), mark - 15.0 / 60 * width, 1.5);
  }
  meter.SetGate(0, 0);
  const QImage none = meter.grab().toImage();
  EXPECT_EQ(CountColor(none, orange), 0);
  EXPECT_EQ(CountColor(none, white), 0);
}

TEST(LevelMeter, MessageTakesThePlaceOfTheBar) {
  TLevelMeter meter;
  meter.resize(300, 16);
  // Full scale lights the clip mark, so red pixels tell whether the meter or the message is drawn.
  meter.SetSource([] { return 1.0; });
  meter.Refresh(33);
  meter.SetMessage("No input device");
  QImage shown = meter.grab().toImage();
  EXPECT_EQ(CountColor(shown, QColor(255, 0, 0)), 0);
  EXPECT_EQ(meter.toolTip(), "No input device");
  meter.SetMessage("");
  EXPECT_GT(CountColor(meter.grab().toImage(), QColor(255, 0, 0)), 0);
}

// Counts the paint events a widget gets and the area they cover.
struct TPaintCount : QObject {
  int Paints = 0;
  int Pixels = 0;
  bool eventFilter(QObject*, QEvent* E) override {
    if (E->type() == QEvent::Paint) {
      ++Paints;
      for (const QRect& r : static_cast<QPaintEvent*>(E)->region()) {
        Pixels += r.width() * r.height();
      }
    }
    return false;
  }
};

// A step repaints only the segments whose look changed, and nothing when no
// pixel changes; what is on the screen afterwards is what a full paint draws.
TEST(LevelMeter, RepaintsOnlyWhatChangedAndTheScreenMatchesAFullPaint) {
  TLevelMeter meter;
  meter.resize(200, 14);
  meter.SetGate(FromDb(-30), FromDb(-40));
  meter.show();
  ASSERT_TRUE(meter.windowHandle());
  TPaintCount count;
  meter.installEventFilter(&count);
  auto settle = [] {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
    }
  };
  settle();
  const int whole = meter.width() * meter.height();
  struct TStep {
    double Db; // the reading, dBFS (1 dB above 0: full scale)
    int ElapsedMs;
    bool Repaints; // whether any pixel changes
    bool Small;    // whether the change covers less than half the meter
  };
  const TStep steps[] = {
      {-20, 33, true, false},  // the bar jumps up
      {-20, 0, false, false},  // the same look
      {-21, 33, true, true},   // falls a little, the peak stays
      {-60, 500, true, true},  // the bar falls; the peak holds
      {-60, 2000, true, true}, // the peak mark falls
      {1, 33, true, false},    // full scale: the clip mark lights
      {-3, 10, false, false},  // the same segments within 10 ms
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.Db);
    count.Paints = count.Pixels = 0;
    meter.Feed(s.Db > 0 ? 1.0 : FromDb(s.Db), s.ElapsedMs);
    settle();
    EXPECT_EQ(count.Paints > 0, s.Repaints);
    if (s.Small) {
      EXPECT_LT(count.Pixels, whole / 2);
    }
    const QImage shown =
        meter.screen()->grabWindow(meter.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage full = meter.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), full.size());
    EXPECT_TRUE(shown == full) << "the screen differs from a full paint";
  }
  // A message where the bar would be: levels change nothing on it.
  meter.SetMessage("No input");
  settle();
  count.Paints = 0;
  meter.Feed(FromDb(-10), 33);
  settle();
  EXPECT_EQ(count.Paints, 0);
}

// The meter polls its source on its timer at display rate, not faster, and
// stops once it has no source and has come to rest.
TEST(LevelMeter, PollsAtDisplayRateAndStopsAtRest) {
  TLevelMeter meter;
  EXPECT_FALSE(meter.Polling());
  // Integer division: an interval of 32 ms gives 31 and passes, 31 ms gives 32 and fails.
  EXPECT_LE(1000 / meter.RefreshInterval(), 31);
  int asks = 0;
  meter.SetSource([&asks] {
    ++asks;
    return 0.5;
  });
  EXPECT_TRUE(meter.Polling());
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 400) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_GE(asks, 2);
  EXPECT_LE(asks, 400 / TLevelMeter::kRefreshMs + 2);
  meter.SetSource(nullptr);
  clock.restart();
  // The bar starts near -6 dB and needs about 1.6 s to fall, well within the 5 s limit.
  while (meter.Polling() && clock.elapsed() < 5000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_FALSE(meter.Polling());
  EXPECT_EQ(meter.Ballistics().Bar(), 0);
}

} // namespace
