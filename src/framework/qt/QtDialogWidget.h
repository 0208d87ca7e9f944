// The dialog's top-level widget: turns keys, the close box, right-clicks and
// painting into the dialog's commands and messages. Internal to
// src/framework/qt.
#pragma once

#include <QWidget>

struct DialogTemplate;

namespace afx_qt {

struct QtWindow;

class DialogWidget : public QWidget {
 public:
  // Framed, titled and sized as the template says, in its font; sets the
  // window's base units.
  DialogWidget(QtWindow* window, const DialogTemplate& tmpl);
  // Screen readers see every dialog widget made after this as a dialog that
  // is unavailable while it takes no input. Once per process is enough.
  static void InstallAccessibility();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void AllowClose() { m_allowClose = true; }
  bool TakesInput() const;  // false while a box or dialog is modal over it
  // Tells screen readers that TakesInput() changed.
  void ReportInputChange();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QtWindow* m_window;
  bool m_allowClose = false;
};

}  // namespace afx_qt
