// The least a Qt widget window can cost that shows moving meters: one small
// opaque widget whose bar changes at the recorder's display rate (97 ms),
// X's shared memory off as in the recorder, nothing else. The real-time
// benchmark runs it beside arecord to tell what the recorder's window adds
// to what any such window costs on the same display server.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

class TBar : public QWidget {
public:
  TBar() {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(300, 14);
  }
  void Step() {
    FLit = (FLit + 37) % width();
    update(QRect(0, 0, width() / 3, height()));
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.fillRect(1, 2, FLit, height() - 4, QColor(0, 255, 0));
  }

private:
  int FLit = 0;
};

} // namespace

int main(int argc, char** argv) {
  qputenv("QT_XCB_NO_MITSHM", "1");
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("Qt repaint floor");
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel("One bar, repainted every 97 ms"));
  auto* bar = new TBar;
  layout->addWidget(bar);
  window.resize(600, 400);
  window.show();
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(97);
  QObject::connect(&timer, &QTimer::timeout, bar, &TBar::Step);
  timer.start();
  return app.exec();
}
