// The string table, as UTF-8 source text. The framework turns each entry into
// CP950 bytes once, on first use.
#include "StringTable.h"
#include "resource.h"

// Each text must be expressible in CP950. The placeholders differ by entry, %1 for the length
// limit and %d for the phone slot, and must stay as they are when the wording changes. The dialog
// tests compare several of these texts literally, so edit both together.
const StringResource g_stringTable[] = {
    {IDS_ABOUTBOX, "關於 Sorvane(&A)..."},
    {IDP_SOCKETS_INIT_FAILED, "Windows sockets 啟始失敗。"},

    {AFX_IDP_PARSE_STRING_SIZE, "請輸入少於 %1個文字."},
    {AFX_IDP_UNENCODABLE_TEXT, "含有無法傳送的字元，請修改後再試。"},
    {AFX_IDP_NO_MEMORY, "記憶體不足."},
    {AFX_IDP_INTERNAL_FAILURE, "內部應用程式錯誤."},
    {AFX_IDS_SCCLOSE, "關閉(&C)"},
    {AFX_IDS_BUTTON_OK, "確定"},
    {AFX_IDS_BUTTON_CANCEL, "取消"},
    {AFX_IDS_BUTTON_YES, "是(&Y)"},
    {AFX_IDS_BUTTON_NO, "否(&N)"},

    {IDS_ENTER_ACCOUNT, "請輸入帳號"},
    {IDS_ENTER_PASSWORD, "請輸入密碼"},
    {IDS_PHONE_MALFORMED, "第%d筆電話格式錯誤!"},
    {IDS_ENTER_PHONE, "請輸入電話號碼!"},
    {IDS_ENTER_MESSAGE, "請輸入簡訊內容!"},
    {IDS_TEST_OK, "連線成功，帳號/密碼檢查正確。"},
    {IDS_TEST_REFUSED, "連線成功，但帳號/密碼檢查錯誤。"},
    {IDS_TEST_FAILED, "連線失敗，請檢查網路狀態。"},
    {IDS_SEND_DONE, "傳送完成! 傳送結果紀錄在Sorvane1.txt"},
    {IDS_SEND_DONE_NOLOG, "傳送完成! 但無法寫入Sorvane1.txt"},
    {IDS_QUERY_DONE, "查詢完成! 查詢結果紀錄在Sorvane2.txt"},
    {IDS_QUERY_DONE_NOLOG, "查詢完成! 但無法寫入Sorvane2.txt"},
};

// Counted from the initialiser, so adding an entry above needs no second edit.
const int g_stringTableSize = static_cast<int>(sizeof g_stringTable / sizeof g_stringTable[0]);
