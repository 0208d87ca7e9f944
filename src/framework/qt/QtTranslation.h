// Qt's own texts in the dialog's language. Internal to src/framework/qt.
#pragma once

namespace afx_qt {

// Loads Qt's own Traditional Chinese texts (the text boxes' context menus,
// standard buttons), whatever the user's locale, as the rest of the dialog
// is. Once per process, after the application object exists; false (and a
// line on stderr) when the translation is not installed.
bool InstallToolkitTranslation();

}  // namespace afx_qt
