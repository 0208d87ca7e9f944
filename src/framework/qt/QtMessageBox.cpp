#include "QtMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QMessageBox>
#include <QSpacerItem>
#include <cstdio>
#include <utility>

#include "BackendSupport.h"
#include "QtPlacement.h"
#include "resource.h"

namespace afx_qt {

namespace {

// A window manager's title bar, as message boxes leave room for it: the
// window icon and three buttons (minimize, maximize, close), each about as
// wide as the bar is high, and a margin at each end.
constexpr int kTitleBarButtons = 4;
constexpr int kTitleButtonPadding = 8;  // a button's side beyond the font's height
constexpr int kTitleBarMargin = 8;

QMessageBox::Icon BoxIcon(UINT nType) {
  switch (nType & MB_ICONMASK) {
    case MB_ICONHAND:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
      return QMessageBox::Warning;
    case MB_ICONASTERISK:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

QMessageBox::StandardButtons BoxButtons(UINT nType) {
  switch (nType & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNO:
      return QMessageBox::Yes | QMessageBox::No;
    case MB_YESNOCANCEL:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    default:
      return QMessageBox::Ok;
  }
}

// The buttons carry the system's own Traditional Chinese labels, not Qt's
// untranslated ones.
void LabelButtons(QMessageBox& box) {
  const std::pair<QMessageBox::StandardButton, UINT> labels[] = {
      {QMessageBox::Ok, AFX_IDS_BUTTON_OK},
      {QMessageBox::Cancel, AFX_IDS_BUTTON_CANCEL},
      {QMessageBox::Yes, AFX_IDS_BUTTON_YES},
      {QMessageBox::No, AFX_IDS_BUTTON_NO},
  };
  for (const auto& [which, id] : labels)
    if (QAbstractButton* b = box.button(which)) {
      b->setText(QString::fromStdString(afx_internal::StringUtf8(id)));
      b->setIcon(QIcon());  // the platform's boxes show text only
    }
}

// Wide enough that a window manager shows the whole caption, in its title
// font and bold as most draw it, as the platform's own boxes are; the box
// already fits its buttons and text.
int CaptionRoom(const QString& caption) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  font.setBold(true);
  const QFontMetrics fm(font);
  return fm.horizontalAdvance(caption) + kTitleBarButtons * (fm.height() + kTitleButtonPadding) +
         2 * kTitleBarMargin;
}

void WidenForCaption(QMessageBox& box) {
  // QMessageBox is never narrower than its layout's minimum.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  grid->addItem(new QSpacerItem(CaptionRoom(box.windowTitle()), 0, QSizePolicy::Minimum,
                                QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
}

int BoxResult(QMessageBox::StandardButton b) {
  switch (b) {
    case QMessageBox::Cancel:
      return IDCANCEL;
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    default:
      return IDOK;
  }
}

}  // namespace

int MessageBox(QWidget* owner, const std::string& textUtf8, const std::string& captionUtf8,
               UINT nType) {
  if (!qApp) {
    std::fprintf(stderr, "%s: %s\n", captionUtf8.c_str(), textUtf8.c_str());
    return IDOK;
  }
  QMessageBox box(BoxIcon(nType), QString::fromStdString(captionUtf8),
                  QString::fromStdString(textUtf8), BoxButtons(nType));
  box.setObjectName(QStringLiteral("afx_message_box"));
  LabelButtons(box);
  box.setTextFormat(Qt::PlainText);
  WidenForCaption(box);
  box.setWindowModality(Qt::ApplicationModal);
  SetTransientOwner(&box, owner);
  if (owner) {
    box.adjustSize();
    CenterOver(&box, owner);
  }
  box.exec();
  return BoxResult(box.standardButton(box.clickedButton()));
}

}  // namespace afx_qt
