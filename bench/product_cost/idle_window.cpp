// The yardstick of product_cost.py: a plain Qt window with a label and a
// button, shown and left alone on the same X server as the program.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QStringLiteral("An idle Qt window")));
  layout->addWidget(new QPushButton(QStringLiteral("Nothing")));
  window.resize(1280, 800);
  window.show();
  return QApplication::exec();
}
