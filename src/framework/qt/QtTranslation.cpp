#include "QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>

namespace afx_qt {

bool InstallToolkitTranslation() {
  static QTranslator* installed = nullptr;
  if (installed) return true;
  auto* translator = new QTranslator(qApp);
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(QStringLiteral("qtbase_zh_TW"), dir)) {
    delete translator;
    std::fprintf(stderr,
                 "Sorvane: %s/qtbase_zh_TW.qm is missing (package qt6-translations-l10n); "
                 "menus of the text boxes stay in English\n",
                 qPrintable(dir));
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

}  // namespace afx_qt
