// tm84d-icons DIR: writes the program's icon, as the program draws it, into DIR as the files
// of the hicolor icon theme (DIR/NxN/apps/tm84d.png for every size the icon is drawn in), so
// that a desktop shows the same icon in its menus as the program shows on its windows.
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <cstdio>

#include "app/app_icon.h"

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fputs("usage: tm84d-icons DIR\n", stderr);
    return 2;
  }
  const QIcon icon = tm84d::application_icon();
  for (const QSize& size : icon.availableSizes()) {
    const QString folder = QStringLiteral("%1/%2x%3/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size.width()).arg(size.height());
    const QString file = folder + QStringLiteral("/tm84d.png");
    if (!QDir().mkpath(folder) || !icon.pixmap(size).save(file, "PNG")) {
      std::fprintf(stderr, "tm84d-icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
