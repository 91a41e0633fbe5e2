// A plain window for the end-to-end tests on Wayland compositors: it lies under the
// character and says on standard output where each press reached it, so a test can tell a
// click that passed through the character from one the character took.

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <cstdio>

namespace {

class Probe final : public QWidget {
 protected:
  void mousePressEvent(QMouseEvent* event) override {
    const QPoint p = event->position().toPoint();
    std::printf("press %d %d\n", p.x(), p.y());
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Probe probe;
  probe.setWindowTitle("click-probe");
  probe.setStyleSheet("background: #224466;");
  probe.resize(1280, 800);
  probe.show();
  std::printf("shown\n");
  std::fflush(stdout);
  return app.exec();
}
