/*
 * Builds a dialog's child widgets from its template, and later reads or changes them so that
 * callers need not know the widget class. CreateControls walks the template once: each entry
 * becomes the Qt widget for its kind, which is then named, placed, given a focus policy and put
 * under the dialog widget's event filter. Controls with an id of their own are recorded in
 * w->controls, where the backend finds them for the text, limit and selection functions. Button
 * clicks go straight to the dialog through the QtWindow, which must therefore outlive its widgets.
 */
#include "QtControls.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>

#include "CDialog.h"
#include "DialogTemplate.h"
#include "QtDialogUnits.h"
#include "QtEdits.h"
#include "QtIcons.h"
#include "QtWindow.h"
#include "icon.h"

namespace afx_qt {

namespace {

const char* const kControlIdProperty = "afxControlId";

QString FromUtf8(const char* s) { return QString::fromUtf8(s ? s : ""); }

QWidget* MakeButton(QtWindow* w, const ControlTemplate& c) {
  auto* button = new QPushButton(FromUtf8(c.textUtf8), w->widget);
  // The default flag matters here for the look only: Enter is caught by DialogWidget::eventFilter,
  // which dispatches the command itself.
  button->setAutoDefault(false);
  button->setDefault(c.kind == ControlKind::DefPushButton);
  const UINT id = static_cast<UINT>(c.id);
  // The event filter stops keys and mouse while the dialog is disabled, but a click made by code
  // or a screen reader does not pass through it, hence the check of enabled. With w->widget as
  // context, the connection ends when the dialog widget is destroyed.
  QObject::connect(button, &QPushButton::clicked, w->widget, [w, id] {
    if (w->enabled) w->dialog->DispatchCommand(id);
  });
  return button;
}

// Password boxes mask with '*', as the platform's edit control does: the
// style's default bullet is a full-width glyph in the CJK dialog font, and
// eight of them do not fit the eight-character box.
class PasswordMaskStyle : public QProxyStyle {
 public:
  // Over the application's own style, so the box looks like the others.
  explicit PasswordMaskStyle(const QString& baseStyle) : QProxyStyle(baseStyle) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

QStyle* PasswordStyle() {
  // Owned by the application, which deletes it when it ends.
  static QPointer<QStyle> style;
  // One style serves all password boxes. The QPointer turns null when the application deletes the
  // style, so a later QApplication gets a new one.
  if (!style) {
    // Passing the name makes the proxy create its own base style; passing the application's style
    // object would hand over its ownership.
    style = new PasswordMaskStyle(QApplication::style()->name());
    // QWidget::setStyle does not take ownership, so the application has to be the parent.
    style->setParent(qApp);
  }
  return style;
}

QWidget* MakeEdit(QtWindow* w, const ControlTemplate& c) {
  if (c.styles & CS_MULTILINE) {
    auto* edit = new LimitedTextEdit(w->widget);
    if (!(c.styles & CS_BORDER)) edit->setFrameShape(QFrame::NoFrame);
    return edit;
  }
  auto* edit = new LimitedLineEdit(w->widget);
  edit->setFrame((c.styles & CS_BORDER) != 0);
  // Reached by single-line edits only; with CS_MULTILINE the password flag has no effect.
  if (c.styles & CS_PASSWORD) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyle(PasswordStyle());
  }
  return edit;
}

QWidget* MakeStatic(QtWindow* w, const ControlTemplate& c) {
  // "&x" underlines nothing here: a static text without a control to focus
  // has no use for its mnemonic.
  const char* text = c.textUtf8 ? c.textUtf8 : "";
  auto* label = new QLabel(w->widget);
  // Otherwise QLabel guesses the format and would render a text that looks like HTML as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromStdString(
      (c.styles & CS_NOPREFIX) ? std::string(text) : afx_internal::WithoutMnemonic(text)));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(true);
  return label;
}

QWidget* MakeIcon(QtWindow* w, const ControlTemplate& c) {
  auto* label = new QLabel(w->widget);
  // An icon id without a resource still gives a label, just an empty one, so the control keeps its
  // place and name.
  if (const IconResource* res = AfxFindIconResource(c.iconId))
    label->setPixmap(QPixmap::fromImage(IconImage(IconFromResource(*res))));
  return label;
}

QWidget* MakeControl(QtWindow* w, const ControlTemplate& c) {
  switch (c.kind) {
    case ControlKind::DefPushButton:
    case ControlKind::PushButton:
      return MakeButton(w, c);
    case ControlKind::Edit:
      return MakeEdit(w, c);
    case ControlKind::StaticText:
      return MakeStatic(w, c);
    case ControlKind::GroupBox:
      return new QGroupBox(FromUtf8(c.textUtf8), w->widget);
    case ControlKind::StaticIcon:
      return MakeIcon(w, c);
  }
  // A kind not handled above gives nullptr, and CreateControls skips that entry.
  return nullptr;
}

void NameControl(QWidget* widget, const DialogTemplate& tmpl, int index) {
  // ControlId reads this back, which is how the event filter knows which control had the focus
  // when Enter was pressed.
  widget->setProperty(kControlIdProperty, tmpl.controls[index].id);
  widget->setObjectName(ControlObjectName(tmpl, index));
  // The name the platform's accessibility gives the same control, so that a
  // screen reader says the same on both.
  widget->setAccessibleName(QString::fromStdString(afx_internal::AccessibleName(tmpl, index)));
}

// Tab stops take the focus by Tab and by click, in template order; the rest
// only by click (buttons, edits) or not at all (statics).
void SetFocusPolicy(QWidget* widget, const ControlTemplate& c) {
  const bool focusable = c.kind == ControlKind::Edit || c.kind == ControlKind::PushButton ||
                         c.kind == ControlKind::DefPushButton;
  if (!focusable)
    widget->setFocusPolicy(Qt::NoFocus);
  else
    widget->setFocusPolicy((c.styles & CS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
}

}  // namespace

QString ControlObjectName(const DialogTemplate& tmpl, int index) {
  const int id = tmpl.controls[index].id;
  // Statics share one id, so their index keeps the names distinct: a static at index 3 is
  // "afx_static_3", while a control with id 1001 is "afx_control_1001" wherever it stands.
  return id == IDC_STATIC ? QStringLiteral("afx_static_%1").arg(index)
                          : QStringLiteral("afx_control_%1").arg(id);
}

int ControlId(const QObject* object) {
  // The dialog widget filters its own events too and carries no such property, so it gives 0, as a
  // null object does.
  QVariant v = object ? object->property(kControlIdProperty) : QVariant();
  return v.isValid() ? v.toInt() : 0;
}

void CreateControls(QtWindow* w) {
  const DialogTemplate& tmpl = *w->tmpl;
  QWidget* previousTabStop = nullptr;
  for (int i = 0; i < tmpl.controlCount; ++i) {
    const ControlTemplate& c = tmpl.controls[i];
    QWidget* control = MakeControl(w, c);
    if (!control) continue;
    NameControl(control, tmpl, i);
    control->setGeometry(ToPixels(c, w->baseUnits));
    // Icons are drawn at a fixed pixel size, so the size scaled from the template is replaced and
    // only the position kept.
    if (c.kind == ControlKind::StaticIcon) control->resize(kIconSize, kIconSize);
    SetFocusPolicy(control, c);
    // Lets the dialog see the control's keys first, for Enter, Escape and the menu keys, and
    // swallow its input while disabled.
    control->installEventFilter(w->widget);
    if (c.styles & CS_TABSTOP) {
      // Links each tab stop to the one before it: for A, B and C the calls are (A, B) and (B, C).
      if (previousTabStop) QWidget::setTabOrder(previousTabStop, control);
      previousTabStop = control;
    }
    // If two controls share an id, the later one in the template is the one found by id.
    if (c.id != IDC_STATIC) w->controls[c.id] = control;
  }
}

bool IsEdit(const QWidget* control) {
  return qobject_cast<const QLineEdit*>(control) || qobject_cast<const QPlainTextEdit*>(control);
}

std::string ControlText(const QWidget* c) {
  if (auto* e = qobject_cast<const QLineEdit*>(c)) return e->text().toStdString();
  if (auto* e = qobject_cast<const QPlainTextEdit*>(c))
    return afx_internal::ToCrLf(e->toPlainText().toStdString());
  if (auto* b = qobject_cast<const QPushButton*>(c)) return b->text().toStdString();
  if (auto* g = qobject_cast<const QGroupBox*>(c)) return g->title().toStdString();
  if (auto* l = qobject_cast<const QLabel*>(c)) return l->text().toStdString();
  return std::string();
}

void SetControlText(QWidget* c, std::string_view utf8) {
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  // The limited edits declare no Q_OBJECT, so qobject_cast could not tell them from their Qt base
  // classes; dynamic_cast can.
  if (auto* e = dynamic_cast<LimitedLineEdit*>(c)) {
    e->SetProgramText(text);
    e->setCursorPosition(0);  // a long text shows its start
  } else if (auto* e = dynamic_cast<LimitedTextEdit*>(c)) {
    // The widget holds line breaks as LF; ControlText puts the CR back when the text is read.
    e->SetProgramText(QString::fromStdString(afx_internal::FromCrLf(text.toStdString())));
  } else if (auto* b = qobject_cast<QPushButton*>(c)) {
    b->setText(text);
  } else if (auto* g = qobject_cast<QGroupBox*>(c)) {
    g->setTitle(text);
  } else if (auto* l = qobject_cast<QLabel*>(c)) {
    l->setText(text);
  }
}

void SetTextLimit(QWidget* c, int nChars) {
  // Affects later user edits only; a text already longer than nChars stays as it is.
  if (auto* e = dynamic_cast<LimitedLineEdit*>(c)) e->SetLimit(nChars);
  if (auto* e = dynamic_cast<LimitedTextEdit*>(c)) e->SetLimit(nChars);
}

void SelectAll(QWidget* c) {
  if (auto* e = qobject_cast<QLineEdit*>(c)) e->selectAll();
  if (auto* e = qobject_cast<QPlainTextEdit*>(c)) e->selectAll();
}

}  // namespace afx_qt
