// Resource ids. Prefixes name the kind: IDD_ dialog, IDS_/IDP_ string,
// IDR_ icon, IDC_ control, IDM_ menu command.
#pragma once

constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDS_ABOUTBOX = 101;
constexpr unsigned IDD_SORVANE_DIALOG = 102;
constexpr unsigned IDP_SOCKETS_INIT_FAILED = 103;
constexpr unsigned IDR_MAINFRAME = 128;

constexpr unsigned IDM_ABOUTBOX = 0x0010;

constexpr int IDC_EDIT_ACCOUNT = 1000;
constexpr int IDC_EDIT_PASSWORD = 1001;
constexpr int IDC_EDIT_PHONE1 = 1002;  // phones 1..6 are 1002..1007
constexpr int IDC_EDIT_PHONE6 = 1007;
constexpr int IDC_EDIT_MESSAGE = 1008;
constexpr int IDC_CONNECTION_TEST = 1009;
constexpr int IDC_QUERY_RESULTS = 1010;

// Framework strings (the length message and the exchange's failure texts).
constexpr unsigned AFX_IDP_PARSE_STRING_SIZE = 0xF110;
constexpr unsigned AFX_IDP_UNENCODABLE_TEXT = 0xF111;
constexpr unsigned AFX_IDP_NO_MEMORY = 0xF112;
constexpr unsigned AFX_IDP_INTERNAL_FAILURE = 0xF113;
// The Close item of the dialog's own system menu.
constexpr unsigned AFX_IDS_SCCLOSE = 0xEF06;
// Message-box button texts, as the system's own boxes label them.
constexpr unsigned AFX_IDS_BUTTON_OK = 0xEF10;
constexpr unsigned AFX_IDS_BUTTON_CANCEL = 0xEF11;
constexpr unsigned AFX_IDS_BUTTON_YES = 0xEF12;
constexpr unsigned AFX_IDS_BUTTON_NO = 0xEF13;

// Texts of the three commands.
constexpr unsigned IDS_ENTER_ACCOUNT = 200;
constexpr unsigned IDS_ENTER_PASSWORD = 201;
constexpr unsigned IDS_PHONE_MALFORMED = 202;  // "%d" is the slot number
constexpr unsigned IDS_ENTER_PHONE = 203;
constexpr unsigned IDS_ENTER_MESSAGE = 204;
constexpr unsigned IDS_TEST_OK = 210;
constexpr unsigned IDS_TEST_REFUSED = 211;
constexpr unsigned IDS_TEST_FAILED = 212;
constexpr unsigned IDS_SEND_DONE = 220;
constexpr unsigned IDS_SEND_DONE_NOLOG = 221;
constexpr unsigned IDS_QUERY_DONE = 230;
constexpr unsigned IDS_QUERY_DONE_NOLOG = 231;

// The site settings file and the gateway it names.
constexpr unsigned IDS_SITE_CONFIG_BAD = 240;         // "%s" the file, "%d" the line, "%s" why
constexpr unsigned IDS_SITE_CONFIG_UNREADABLE = 241;  // "%s" the file
constexpr unsigned IDS_GATEWAY_NOT_FOUND = 242;       // "%s" the host name, "%s" the file
// Why a line is bad.
constexpr unsigned IDS_SITE_NOT_SETTING = 243;
constexpr unsigned IDS_SITE_UNKNOWN_KEY = 244;  // "%s" the key
constexpr unsigned IDS_SITE_REPEATED = 245;     // "%d" the earlier line
constexpr unsigned IDS_SITE_EMPTY_HOST = 246;
constexpr unsigned IDS_SITE_BAD_HOST = 247;     // "%s" the host
constexpr unsigned IDS_SITE_NO_PORT = 248;
constexpr unsigned IDS_SITE_BAD_PORT = 249;     // "%s" the port
constexpr unsigned IDS_SITE_UTF16 = 250;
