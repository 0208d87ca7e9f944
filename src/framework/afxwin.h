// The framework layer as the core uses it.
#pragma once

#include "CDataExchange.h"
#include "CDialog.h"
#include "CMenu.h"
#include "CString.h"
#include "CWaitCursor.h"
#include "CWinApp.h"
#include "CWnd.h"
#include "afx.h"

// Modal message box owned by the main window (disabled meanwhile), captioned
// with the application name; a box given no icon gets the exclamation icon.
int AfxMessageBox(const CString& text, UINT nType = MB_OK, UINT nIDHelp = 0);
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = (UINT)-1);

// Starts the sockets layer once per process (version 1.1). Later calls
// succeed at once.
BOOL AfxSocketInit();
