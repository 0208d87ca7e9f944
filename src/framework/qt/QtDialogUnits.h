// Dialog units in Qt: the template's font, its base units and a control's
// rectangle in pixels. Internal to src/framework/qt.
#pragma once

#include <QFont>
#include <QRect>

#include "BackendSupport.h"

struct ControlTemplate;
struct DialogTemplate;

namespace afx_qt {

// The template's font where installed, else AR PL UMing TW, else any font
// that writes Traditional Chinese.
QFont DialogFont(const DialogTemplate& tmpl);
afx_internal::DialogBaseUnits BaseUnits(const QFont& font);
QRect ToPixels(const ControlTemplate& c, afx_internal::DialogBaseUnits base);

}  // namespace afx_qt
