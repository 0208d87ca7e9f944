/*
 * Ties BeginWaitCursor and EndWaitCursor to a scope, so early returns and exceptions end it too.
 */
#include "CWaitCursor.h"

#include "Backend.h"

CWaitCursor::CWaitCursor() { afx_backend::BeginWaitCursor(); }

CWaitCursor::~CWaitCursor() { afx_backend::EndWaitCursor(); }
