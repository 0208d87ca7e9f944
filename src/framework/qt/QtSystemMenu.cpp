#include "QtSystemMenu.h"

#include <QMenu>

#include "CDialog.h"
#include "QtWindow.h"
#include "codepage.h"

namespace afx_qt {

void ShowSystemMenu(QtWindow* w, const QPoint& globalPos) {
  if (!w->hasSystemMenu || !w->enabled) return;
  QMenu menu(w->widget);
  menu.setObjectName(QStringLiteral("afx_system_menu"));
  for (const CMenu::Item& item : w->systemMenu.Items()) {
    if (item.flags & MF_SEPARATOR) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QString::fromStdString(AnsiToUtf8(item.text.View())));
    action->setData(QVariant::fromValue<qulonglong>(item.id));
  }
  QAction* chosen = menu.exec(globalPos);
  if (chosen)
    w->dialog->WindowProc(WM_SYSCOMMAND, static_cast<WPARAM>(chosen->data().toULongLong()), 0);
}

}  // namespace afx_qt
