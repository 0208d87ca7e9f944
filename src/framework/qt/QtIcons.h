// Icons of the Qt backend: a resource's picture, made once per process.
// Internal to src/framework/qt.
#pragma once

#include <QImage>

#include "afx.h"

struct IconResource;

namespace afx_qt {

// The size of an icon as the program asks for it (SM_CXICON, SM_CYICON).
constexpr int kIconSize = 32;

// The icon of res; the same handle every time, valid until the process ends.
HICON IconFromResource(const IconResource& res);
const QImage& IconImage(HICON icon);

}  // namespace afx_qt
