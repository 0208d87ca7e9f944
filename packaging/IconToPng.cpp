// Writes icon 128 of the program's resources as a PNG file, for the desktop
// entry: the same picture as the program's own window icon.
//
//   sorvane-icon-png OUTPUT.png
#include <QImage>
#include <cstdio>

#include "icon.h"
#include "resource.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  const IconResource* icon = AfxFindIconResource(IDR_MAINFRAME);
  if (!icon) {
    std::fprintf(stderr, "%s: icon %u not found\n", argv[0], static_cast<unsigned>(IDR_MAINFRAME));
    return 1;
  }
  QImage image(icon->rgb, icon->width, icon->height, icon->width * 3, QImage::Format_RGB888);
  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
