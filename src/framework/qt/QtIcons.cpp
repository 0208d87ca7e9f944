#include "QtIcons.h"

#include <map>

#include "icon.h"

namespace afx_qt {

namespace {

// A shared icon: the resource's picture, made once and never freed.
struct QtIcon {
  QImage image;
};

}  // namespace

HICON IconFromResource(const IconResource& res) {
  // One icon per resource for the whole process. The cache is never
  // destroyed, so the icons stay valid (and reachable) until the very end.
  static auto* const cache = new std::map<const IconResource*, QtIcon>();
  auto it = cache->find(&res);
  if (it == cache->end()) {
    QImage image(res.rgb, res.width, res.height, res.width * 3, QImage::Format_RGB888);
    it = cache->emplace(&res, QtIcon{image.copy()}).first;
  }
  return reinterpret_cast<HICON>(&it->second);
}

const QImage& IconImage(HICON icon) { return reinterpret_cast<const QtIcon*>(icon)->image; }

}  // namespace afx_qt
