// Edit controls with the Windows edit control's text limit: typing and pasting
// stop at the limit (in characters), but a longer text set by the program is
// kept whole. QLineEdit::setMaxLength cuts such a text, so the limit is kept
// here instead: after each user edit, what was inserted beyond the limit is
// dropped again.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>

namespace afx_qt {

// Single-line edit.
class LimitedLineEdit : public QLineEdit {
 public:
  explicit LimitedLineEdit(QWidget* parent);
  void SetLimit(int nChars) { m_limit = nChars; }
  int Limit() const { return m_limit; }
  // As the program sets it: whole, whatever the limit.
  void SetProgramText(const QString& text);

 private:
  void OnUserEdit();

  int m_limit = 0;  // 0: none
  QString m_last;   // the text before the edit being looked at
  bool m_fixing = false;
  bool m_userEdit = false;
};

// Multi-line edit: wraps, no scroll bars, Tab moves the focus. Line breaks
// count two characters towards the limit, as CR LF does.
class LimitedTextEdit : public QPlainTextEdit {
 public:
  explicit LimitedTextEdit(QWidget* parent);
  void SetLimit(int nChars) { m_limit = nChars; }
  int Limit() const { return m_limit; }
  void SetProgramText(const QString& text);

 private:
  void OnChange();

  int m_limit = 0;
  QString m_last;
  bool m_fixing = false;
};

}  // namespace afx_qt
