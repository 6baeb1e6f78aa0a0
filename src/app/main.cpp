// zelka [DEFINITION] [-no3D] [--seed=N]: the desktop program.
#include "MainForm.h"

int main(int argc, char** argv) {
  zelka::TZelkaApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zelka simulator"));
  QApplication::setApplicationDisplayName(QStringLiteral("Zelka simulator"));
  zelka::TMainForm form;
  form.show();
  return QApplication::exec();
}
