#include "QtEdits.h"

#include <QTextCursor>
#include <algorithm>

namespace afx_qt {

namespace {

// Characters as the limit counts them; a line break of a multi-line edit is
// CR LF, two.
int Measure(const QString& s, bool multiLine) {
  return static_cast<int>(s.size() + (multiLine ? s.count(QLatin1Char('\n')) : 0));
}

// The longest start of s that fits in room, never splitting a surrogate pair.
QString PrefixWithin(const QString& s, int room, bool multiLine) {
  int used = 0;
  qsizetype i = 0;
  while (i < s.size()) {
    int step = (s[i].isHighSurrogate() && i + 1 < s.size()) ? 2 : 1;
    int cost = (multiLine && s[i] == QLatin1Char('\n')) ? 2 : step;
    if (used + cost > room) break;
    used += cost;
    i += step;
  }
  return s.left(i);
}

// How much of an inserted text the edit control takes: up to the first NUL,
// where the clipboard's text ends, and in a single-line edit only the first
// line, as the platform's edit control does.
qsizetype AcceptedLength(const QString& inserted, bool multiLine) {
  for (qsizetype i = 0; i < inserted.size(); ++i) {
    const QChar c = inserted[i];
    if (c.isNull() || (!multiLine && (c == QLatin1Char('\r') || c == QLatin1Char('\n')))) return i;
  }
  return inserted.size();
}

bool TakesWhole(const QString& s, int limit, bool multiLine) {
  if (limit > 0 && Measure(s, multiLine) > limit) return false;
  return AcceptedLength(s, multiLine) == s.size();
}

struct Fixed {
  QString text;
  qsizetype keepEnd;    // where the kept part of the insertion ends
  qsizetype insertEnd;  // where the whole insertion ends, in `now`
};

// Given the text before and after a user edit that went over the limit or
// brought what the control does not take, keeps of the inserted part only
// what it takes and what fits.
Fixed Fit(const QString& before, const QString& now, int limit, bool multiLine) {
  qsizetype prefix = 0;
  const qsizetype shorter = std::min(before.size(), now.size());
  while (prefix < shorter && before[prefix] == now[prefix]) ++prefix;
  qsizetype suffix = 0;
  while (suffix < shorter - prefix &&
         before[before.size() - 1 - suffix] == now[now.size() - 1 - suffix])
    ++suffix;
  // Do not start the insertion inside a surrogate pair.
  if (prefix > 0 && now[prefix - 1].isHighSurrogate()) --prefix;
  const QString head = before.left(prefix);
  const QString tail = before.right(suffix);
  const QString inserted = now.mid(prefix, now.size() - prefix - suffix);
  const QString taken = inserted.left(AcceptedLength(inserted, multiLine));
  const int room = std::max(0, limit - Measure(head + tail, multiLine));
  const QString fit = PrefixWithin(taken, room, multiLine);
  return Fixed{head + fit + tail, prefix + fit.size(), prefix + inserted.size()};
}

}  // namespace

LimitedLineEdit::LimitedLineEdit(QWidget* parent) : QLineEdit(parent) {
  // textEdited comes only from the user (typing, pasting, dropping, undo),
  // just before its textChanged; a textChanged alone is the program's.
  connect(this, &QLineEdit::textEdited, this, [this] {
    m_userEdit = true;
    OnUserEdit();
  });
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (m_fixing) return;
    if (!m_userEdit) m_last = text();
    m_userEdit = false;
  });
}

void LimitedLineEdit::SetProgramText(const QString& text) {
  m_last = text;
  setText(text);
}

void LimitedLineEdit::OnUserEdit() {
  if (m_fixing) return;
  const QString now = text();
  if (TakesWhole(now, m_limit, false)) {
    m_last = now;
    return;
  }
  Fixed f = Fit(m_last, now, m_limit, false);
  m_fixing = true;
  setText(f.text);
  setCursorPosition(static_cast<int>(f.keepEnd));
  m_fixing = false;
  m_last = f.text;
}

LimitedTextEdit::LimitedTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(this, &QPlainTextEdit::textChanged, this, [this] { OnChange(); });
}

void LimitedTextEdit::SetProgramText(const QString& text) {
  m_fixing = true;
  setPlainText(text);
  m_fixing = false;
  m_last = toPlainText();
}

void LimitedTextEdit::OnChange() {
  if (m_fixing) return;
  const QString now = toPlainText();
  if (TakesWhole(now, m_limit, true)) {
    m_last = now;
    return;
  }
  // Drop only the part that does not fit, so undo and scrolling stay.
  Fixed f = Fit(m_last, now, m_limit, true);
  m_fixing = true;
  QTextCursor cursor(document());
  cursor.setPosition(static_cast<int>(f.keepEnd));
  cursor.setPosition(static_cast<int>(f.insertEnd), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  setTextCursor(cursor);
  m_fixing = false;
  m_last = toPlainText();
}

}  // namespace afx_qt
