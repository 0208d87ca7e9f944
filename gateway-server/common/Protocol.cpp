#include "common/Protocol.h"

#include <algorithm>
#include <map>

#include "common/Cp950.h"

namespace gw {

const std::string& ReplyText(std::string_view utf8) {
  static std::map<std::string_view, std::string> converted;
  auto it = converted.find(utf8);
  if (it == converted.end()) {
    // Every reply text is a constant with a CP950 form; an empty text would
    // show a broken build at once.
    it = converted.emplace(utf8, cp950::FromUtf8(utf8).value_or(std::string())).first;
  }
  return it->second;
}

bool IsPhoneNumber(std::string_view number) {
  return number.size() >= kNumberMinDigits && number.size() <= kNumberMaxDigits &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Answer AnswerFor(std::string_view number) {
  if (number == "0900000111") return Answer::kSlow;
  if (number == "0900000222") return Answer::kNever;
  if (number == "0900000333") return Answer::kHangUp;
  return Answer::kNow;
}

bool IsUndeliverable(std::string_view number) {
  return number.size() >= 4 && number.substr(number.size() - 4) == "0000";
}

}  // namespace gw
