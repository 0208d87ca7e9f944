/*
 * Turns a template's dialog units into pixels. DialogFont picks an installed font, BaseUnits
 * measures it, and ToPixels scales a control's rectangle by that measure, so a different font
 * changes the size of the whole layout.
 */
#include "QtDialogUnits.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

#include "DialogTemplate.h"

namespace afx_qt {

namespace {
const char* const kFallbackFontFamily = "AR PL UMing TW";
}  // namespace

QFont DialogFont(const DialogTemplate& tmpl) {
  const QStringList installed = QFontDatabase::families();
  QString family = QString::fromUtf8(tmpl.fontFaceUtf8 ? tmpl.fontFaceUtf8 : "");
  if (!installed.contains(family)) {
    family = QString::fromLatin1(kFallbackFontFamily);
    if (!installed.contains(family)) {
      const QStringList chinese = QFontDatabase::families(QFontDatabase::TraditionalChinese);
      // With no such font installed the family stays empty, and Qt then uses its default font.
      family = chinese.isEmpty() ? QString() : chinese.first();
    }
  }
  QFont font(family);
  font.setPointSize(tmpl.fontPointSize);
  return font;
}

afx_internal::DialogBaseUnits BaseUnits(const QFont& font) {
  QFontMetrics fm(font);
  // The width of all 52 letters together, from which the helper derives the horizontal unit; the
  // font's height serves as the vertical one.
  const int letters =
      fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {afx_internal::BaseUnitXFromLetterWidth(letters), fm.height()};
}

QRect ToPixels(const ControlTemplate& c, afx_internal::DialogBaseUnits base) {
  return QRect(afx_internal::DialogXToPixels(c.x, base), afx_internal::DialogYToPixels(c.y, base),
               afx_internal::DialogXToPixels(c.cx, base),
               afx_internal::DialogYToPixels(c.cy, base));
}

}  // namespace afx_qt
