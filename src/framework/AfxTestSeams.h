// Seams for tests of the framework and the core. Product code never calls
// these.
#pragma once

#include <functional>

#include "CString.h"
#include "afx.h"

namespace afx_test {

// While set, AfxMessageBox calls this instead of showing a box and returns
// its result. An empty function restores the real box.
using MessageBoxRecorder =
    std::function<int(const CString& text, const CString& caption, UINT nType)>;
void SetMessageBoxRecorder(MessageBoxRecorder recorder);

// Forgets that AfxSocketInit has run, so a test can start it again.
void ResetSocketInit();

}  // namespace afx_test
