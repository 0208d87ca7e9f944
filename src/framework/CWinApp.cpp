#include "CWinApp.h"

#include <map>
#include <string>
#include <string_view>

#include "Backend.h"
#include "codepage.h"
#include "icon.h"
#include "program.h"

namespace {

CWinApp* g_pApp = nullptr;

// "dir/Name.ext" -> "Name": the part after the last '/' (or '\'), without
// its last extension. The path is UTF-8, whose multi-byte sequences hold no
// ASCII bytes, so scanning for separators is safe.
std::string AppNameFromPath(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = file.rfind('.');
  if (dot != std::string_view::npos && dot > 0) file = file.substr(0, dot);
  return std::string(file);
}

}  // namespace

std::string afx_internal::ModuleFileName() { return ProgramPath(); }

CWinApp::CWinApp(const char* pszAppName) {
  if (!g_pApp) g_pApp = this;
  if (pszAppName) {
    m_strAppName = pszAppName;
    m_bNameGiven = true;
    m_bNameKnown = true;
  } else {
    m_strModulePath = afx_internal::ModuleFileName();
  }
}

CWinApp::~CWinApp() {
  if (g_pApp == this) g_pApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

void CWinApp::SetModuleFileName(const char* path) {
  if (m_bNameGiven || !path) return;
  m_strModulePath = path;
  m_bNameKnown = false;
}

const CString& CWinApp::GetAppName() const {
  if (!m_bNameKnown) {
    m_strAppName = CString(Utf8ToAnsi(AppNameFromPath(m_strModulePath)));
    m_bNameKnown = true;
  }
  return m_strAppName;
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
  // One handle per resource for the whole process, as shared icons are.
  static std::map<UINT, HICON> loaded;
  auto it = loaded.find(nIDResource);
  if (it != loaded.end()) return it->second;
  const IconResource* res = AfxFindIconResource(nIDResource);
  if (!res) return nullptr;
  HICON h = afx_backend::IconFromResource(*res);
  loaded.emplace(nIDResource, h);
  return h;
}

CWinApp* AfxGetApp() { return g_pApp; }
