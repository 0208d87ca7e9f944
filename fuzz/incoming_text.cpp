// What phones send, from any bytes Kannel could hand over under any coding
// and charset: the text is always valid UTF-8, and a text that is UTF-8
// already (coding 0, charset UTF-8) comes back as it was.
#include "FuzzInput.h"
#include "common/Utf8.h"
#include "relay/SmsText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FieldReader in(data, size);
  const int coding = in.Byte() % 4;
  const std::string_view charset = in.Field();
  const std::string_view bytes = in.Field();
  for (std::string_view named : {charset, std::string_view("UTF-8"), std::string_view("GSM")}) {
    auto text = gw::sms::DecodeIncoming(bytes, coding, named);
    if (!text) continue;
    FUZZ_CHECK(gw::IsUtf8(*text));
    if (coding == 0 && named == "UTF-8") FUZZ_CHECK(*text == bytes);
  }
  return 0;
}
