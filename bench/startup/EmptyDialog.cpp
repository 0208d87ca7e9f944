// The floor for the start-up benchmark: a Qt program that shows one empty
// dialog of the message dialog's size and waits. With --with-text the dialog
// also shows one line of the message dialog's Traditional Chinese texts in
// its font, which tells how much of the program's start-up is the CJK font.
// The font is chosen by the program's own rule: the template's face where
// installed, else AR PL UMing TW (asking for a face that is not installed
// would measure whatever face fontconfig substitutes instead).
#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <cstring>

namespace {
constexpr int kWidth = 348;  // the message dialog's size in pixels
constexpr int kHeight = 305;
constexpr int kFontPoints = 9;
const char* const kFallbackFontFamily = "AR PL UMing TW";

QString DialogFontFamily() {
  const QString face = QString::fromUtf8("新細明體");
  return QFontDatabase::families().contains(face) ? face : QString::fromLatin1(kFallbackFontFamily);
}
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QDialog dialog;
  dialog.setFixedSize(kWidth, kHeight);
  if (argc > 1 && std::strcmp(argv[1], "--with-text") == 0) {
    dialog.setFont(QFont(DialogFontFamily(), kFontPoints));
    new QLabel(QString::fromUtf8("帳號：密碼：傳送號碼簡訊內容傳送簡訊連線測試查詢結果離開"), &dialog);
  }
  dialog.show();
  return app.exec();
}
