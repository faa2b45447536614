// tm84d-icons DIR: writes the program's icon, as the program draws it, into DIR as the files
// of the hicolor icon theme: DIR/NxN/apps/tm84d.png for every size the icon is drawn in and
// DIR/scalable/apps/tm84d.svg from the same shapes, so that a desktop and a software centre
// show the same icon as the program shows on its windows.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <cstdio>

#include "app/app_icon.h"

namespace {

QString number(qreal value) { return QString::number(value, 'g', 6); }

QByteArray icon_svg() {
  QString svg = QStringLiteral(
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" viewBox=\"0 0 %1 %1\">\n")
                    .arg(tm84d::icon_units);
  for (const tm84d::IconShape& shape : tm84d::icon_shapes()) {
    svg += QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" fill=\"%6\"/>\n")
               .arg(number(shape.rect.x()), number(shape.rect.y()), number(shape.rect.width()),
                    number(shape.rect.height()), number(shape.corner_radius), shape.color.name());
  }
  svg += QStringLiteral("</svg>\n");
  return svg.toUtf8();
}

bool write_file(const QString& folder, const QString& name, const QByteArray& bytes) {
  QFile file(folder + QLatin1Char('/') + name);
  return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
         file.flush();
}

bool write_png(const QString& folder, const QPixmap& pixmap) {
  return QDir().mkpath(folder) && pixmap.save(folder + QStringLiteral("/tm84d.png"), "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fputs("usage: tm84d-icons DIR\n", stderr);
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  const QIcon icon = tm84d::application_icon();
  for (int size : tm84d::icon_sizes()) {
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(dir).arg(size);
    if (!write_png(folder, icon.pixmap(QSize(size, size)))) {
      std::fprintf(stderr, "tm84d-icons: cannot write %s/tm84d.png\n", qPrintable(folder));
      return 1;
    }
  }
  const QString scalable = dir + QStringLiteral("/scalable/apps");
  if (!write_file(scalable, QStringLiteral("tm84d.svg"), icon_svg())) {
    std::fprintf(stderr, "tm84d-icons: cannot write %s/tm84d.svg\n", qPrintable(scalable));
    return 1;
  }
  return 0;
}
