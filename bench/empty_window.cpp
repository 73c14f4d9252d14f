// The reference of the start-up script: the cost of Qt itself up to a first mapped window of the
// signer's size, with nothing in it.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.resize(1280, 720);
  window.show();
  return application.exec();
}
