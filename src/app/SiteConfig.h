// The site's settings file (siteconfig.h says where it lies): one optional
// line "gateway = HOST:PORT" naming the office's gateway by host name or
// dotted IPv4 address, read once at start-up. Without the file or the line
// the built-in gateway stays; a bad line is shown in one message box and
// leaves the commands with no gateway at all, so that they report the fault
// instead of sending to the built-in address.
//
// The format is gateway.conf's: "key = value" lines, blanks around key and
// value ignored, a line whose first non-blank is # is a comment (a # after a
// value is part of it), LF or CR LF line ends, a UTF-8 byte order mark
// allowed at the start.
#pragma once

#include <string>
#include <string_view>

#include "CString.h"

namespace siteconfig {

enum class Fault {
  kNone,
  kUtf16,       // the file is UTF-16 text
  kNotSetting,  // a line that is neither blank, a comment nor key = value
  kUnknownKey,
  kRepeated,  // gateway given twice
  kEmptyHost,
  kBadHost,  // neither a dotted IPv4 address nor a host name
  kNoPort,
  kBadPort,  // not a decimal number 1-65535
};

// What the file says: the first fault, with the line that holds it, or the
// gateway it names (empty host: none named).
struct Setting {
  Fault fault = Fault::kNone;
  int line = 0;         // 1-based; the faulty line
  int earlierLine = 0;  // kRepeated: where gateway was first given
  std::string word;     // the key, host or port at fault, as written
  std::string host;     // fault kNone: the host, or empty for none
  std::string port;     // fault kNone: the port as decimal digits, no leading zero
};

// Pure: the file's bytes to what they say.
Setting Parse(std::string_view bytes);

// The box's text for a faulty setting in the file at path (UTF-8).
CString FaultText(const Setting& setting, const std::string& path);

// Reads the file at start-up and makes the commands use what it names: the
// built-in gateway when there is no file or no gateway line, else its
// gateway, else (a bad line or a file that cannot be read) no gateway, with
// one message box that says why.
void ApplyAtStartUp();

}  // namespace siteconfig
