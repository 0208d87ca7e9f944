// What the gateway answers: status bytes, reply texts, field limits and the
// test numbers that let anyone try a failure on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gw {

namespace status {
constexpr std::uint8_t kOk = 0;             // login accepted, message accepted, delivered
constexpr std::uint8_t kLoginRefused = 1;   // login: unknown account or wrong password
constexpr std::uint8_t kBadNumber = 2;      // submit: number not 9 or 10 digits
constexpr std::uint8_t kBadMessage = 3;     // submit: message empty, too long or not CP950
constexpr std::uint8_t kStoreFailed = 4;    // the gateway's own trouble: store, accounts, busy
constexpr std::uint8_t kInTransit = 1;      // query
constexpr std::uint8_t kUndeliverable = 2;  // query
constexpr std::uint8_t kNotFound = 3;       // query: no such message of this account and number
constexpr std::uint8_t kNotLoggedIn = 9;    // submit, query before a successful login
constexpr std::uint8_t kMalformed = 255;    // any request; the connection is closed
}  // namespace status

// Reply texts, in UTF-8; ReplyText gives them in CP950 as they go out.
namespace text {
constexpr std::string_view kLoginOk = "登入成功";
constexpr std::string_view kLoginRefused = "帳號或密碼錯誤";
constexpr std::string_view kNotLoggedIn = "請先登入";
constexpr std::string_view kBadNumber = "電話號碼格式錯誤";
constexpr std::string_view kBadMessage = "簡訊內容錯誤";
constexpr std::string_view kStoreFailed = "系統錯誤，請稍後再試";
constexpr std::string_view kDelivered = "已送達 ";  // followed by the delivery time
constexpr std::string_view kInTransit = "傳送中";
constexpr std::string_view kUndeliverable = "無法送達";
constexpr std::string_view kNotFound = "查無此簡訊";
constexpr std::string_view kMalformed = "格式錯誤";
}  // namespace text

// The CP950 form of one of the texts above (converted once, then kept).
const std::string& ReplyText(std::string_view utf8);

constexpr std::size_t kNumberMinDigits = 9;
constexpr std::size_t kNumberMaxDigits = 10;
constexpr std::size_t kMessageMaxBytes = 160;
constexpr std::size_t kAccountMaxBytes = 8;
constexpr std::size_t kPasswordMaxBytes = 8;

bool IsPhoneNumber(std::string_view number);

// How the gateway answers a request about a number.
enum class Answer {
  kNow,     // at once
  kSlow,    // after the slow-reply delay (20 s unless set)
  kNever,   // never; the request is dropped and the connection left hanging
  kHangUp,  // the connection is closed instead
};
Answer AnswerFor(std::string_view number);
// Numbers ending in 0000 can never be delivered.
bool IsUndeliverable(std::string_view number);

}  // namespace gw
