// Records message boxes instead of showing them, for the life of the object.
#pragma once

#include <string>
#include <vector>

#include "AfxTestSeams.h"
#include "Backend.h"
#include "CWinApp.h"
#include "CWnd.h"
#include "codepage.h"

struct RecordedBox {
  std::string text;     // UTF-8
  std::string caption;  // UTF-8
  UINT type;
  bool ownerEnabled;    // the main window's state while the box was up
};

class BoxRecorder {
 public:
  explicit BoxRecorder(int answer = IDOK) {
    afx_test::SetMessageBoxRecorder([this, answer](const CString& text, const CString& caption, UINT type) {
      bool enabled = true;
      if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd && app->m_pMainWnd->GetBackendWindow())
        enabled = app->m_pMainWnd->GetBackendWindow()->enabled;
      boxes.push_back({AnsiToUtf8(text.View()), AnsiToUtf8(caption.View()), type, enabled});
      return answer;
    });
  }
  ~BoxRecorder() { afx_test::SetMessageBoxRecorder(nullptr); }
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;

  std::vector<RecordedBox> boxes;
};

inline CString Ansi(const char* utf8) { return CString(Utf8ToAnsi(utf8)); }
