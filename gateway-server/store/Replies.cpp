/*
 * Builds what reply lookups match by: the spellings one phone number may be stored under, and an
 * escaped LIKE pattern.
 */
#include "store/Replies.h"

namespace gw {

std::vector<std::string> ReplyNumbers(std::string_view number, std::string_view country_code) {
  std::vector<std::string> out = {std::string(number)};
  if (country_code.empty()) return out;
  const std::string cc(country_code);
  for (const std::string& prefix : {"+" + cc, "00" + cc}) {
    // Strictly longer, so a bare prefix adds nothing; with code 886, +886912 gives 0912.
    if (number.size() > prefix.size() && number.starts_with(prefix)) {
      out.push_back("0" + std::string(number.substr(prefix.size())));
      if (prefix[0] == '0') out.push_back("+" + cc + std::string(number.substr(prefix.size())));
    }
  }
  // A leading 00 is an international form already, so only 0912 becomes +886912.
  if (number.size() > 1 && number[0] == '0' && number[1] != '0') {
    out.push_back("+" + cc + std::string(number.substr(1)));
  }
  return out;
}

std::string LikeContaining(std::string_view part) {
  std::string out = "%";
  for (char c : part) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

}  // namespace gw
