// The string table, as UTF-8 source text. The framework turns each entry into
// CP950 bytes once, on first use.
#include "StringTable.h"
#include "resource.h"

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

    {IDS_SITE_CONFIG_BAD, "設定檔 %s 第 %d 行有誤：%s\n修正後請重新啟動 Sorvane；在此之前不會連線到任何閘道。"},
    {IDS_SITE_CONFIG_UNREADABLE,
     "無法讀取設定檔 %s（不是一般檔案、沒有讀取權限，或大於 64 KB）。\n修正後請重新啟動 Sorvane；在此之前不會連線到任何閘道。"},
    {IDS_GATEWAY_NOT_FOUND, "找不到閘道主機 %s 的 IPv4 位址（%s 的 gateway 設定），請檢查主機名稱與網路。"},
    {IDS_SITE_NOT_SETTING, "應寫成「gateway = 主機:埠號」，例如 gateway = 192.168.1.10:8000。"},
    {IDS_SITE_UNKNOWN_KEY, "沒有「%s」這個設定，只能設定 gateway。"},
    {IDS_SITE_REPEATED, "gateway 已在第 %d 行設定過。"},
    {IDS_SITE_EMPTY_HOST, "缺少閘道的主機名稱或 IPv4 位址。"},
    {IDS_SITE_BAD_HOST, "「%s」不是主機名稱，也不是 IPv4 位址（四個 0 到 255 的數字，以點分隔）。"},
    {IDS_SITE_NO_PORT, "缺少埠號，應寫成「主機:埠號」，例如 192.168.1.10:8000。"},
    {IDS_SITE_BAD_PORT, "埠號「%s」不對，須是 1 到 65535 之間的數字。"},
    {IDS_SITE_UTF16, "檔案存成了 UTF-16（Unicode），請改存成 UTF-8 或 ANSI 文字。"},
};

// Counted from the initialiser, so adding an entry above needs no second edit.
const int g_stringTableSize = static_cast<int>(sizeof g_stringTable / sizeof g_stringTable[0]);
