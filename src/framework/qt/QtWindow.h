// The Qt backend's window types. Internal to src/framework/qt.
#pragma once

#include <QEventLoop>
#include <QPointer>
#include <QWidget>
#include <map>

#include "Backend.h"
#include "BackendSupport.h"

class QPainter;

namespace afx_qt {

struct QtWindow;

// The dialog's top-level widget: turns keys, the close box, right-clicks and
// painting into the dialog's commands and messages.
class DialogWidget : public QWidget {
 public:
  DialogWidget(QtWindow* window, Qt::WindowFlags flags);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void AllowClose() { m_allowClose = true; }
  bool TakesInput() const;  // false while a box or dialog is modal over it

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QtWindow* m_window;
  bool m_allowClose = false;
};

struct QtWindow : BackendWindow {
  using BackendWindow::BackendWindow;
  DialogWidget* widget = nullptr;
  std::map<int, QWidget*> controls;  // by control id
  afx_internal::DialogBaseUnits baseUnits{0, 0};
  QEventLoop* loop = nullptr;
  QPainter* painter = nullptr;  // while WM_PAINT runs
  bool inPaintEvent = false;
  QPointer<QWidget> initialFocus;
};

// Loads Qt's own Traditional Chinese texts (the text boxes' context menus,
// standard buttons), whatever the user's locale, as the rest of the dialog
// is. Once per process, after the application object exists; false (and a
// line on stderr) when the translation is not installed.
bool InstallToolkitTranslation();

// Opens the dialog's own system menu at a global position and sends the
// chosen item's id as WM_SYSCOMMAND.
void ShowSystemMenu(QtWindow* w, const QPoint& globalPos);

}  // namespace afx_qt
