// The floor for the start-up benchmark: a Qt program that shows one empty
// dialog of the message dialog's size and waits. With --with-text the dialog
// also shows one line of the message dialog's Traditional Chinese texts in
// its font, which tells how much of the program's start-up is the CJK font.
#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <cstring>

namespace {
constexpr int kWidth = 348;  // the message dialog's size in pixels
constexpr int kHeight = 305;
constexpr int kFontPoints = 9;
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QDialog dialog;
  dialog.setFixedSize(kWidth, kHeight);
  if (argc > 1 && std::strcmp(argv[1], "--with-text") == 0) {
    dialog.setFont(QFont(QString::fromUtf8("新細明體"), kFontPoints));
    new QLabel(QString::fromUtf8("帳號：密碼：傳送號碼簡訊內容傳送簡訊連線測試查詢結果離開"), &dialog);
  }
  dialog.show();
  return app.exec();
}
