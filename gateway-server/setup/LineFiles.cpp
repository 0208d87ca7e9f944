/*
 * Holds a text file as its lines and changes single lines in it, so that Text gives back the
 * untouched ones as they were. A setting that is not in force takes over a line that shows it
 * commented out, else it is added at the end. The two kinds of file differ in which duplicate
 * counts: for a key the first line in force, for a shell variable the last.
 */
#include "setup/LineFiles.h"

#include "Config.h"

namespace gw::setup {
namespace {

// The key of a "key = value" line (after any leading '#' when `commented`),
// and where its value begins.
std::optional<std::string_view> KeyOf(std::string_view line, bool commented) {
  line = TrimBlanks(line);
  if (line.starts_with('#') != commented) return std::nullopt;
  if (commented) line = TrimBlanks(line.substr(1));
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return TrimBlanks(line.substr(0, eq));
}

// Called only for lines in which KeyOf found a key, so there is an '='. For "a = b=c" the value is
// "b=c".
std::string_view ValueOf(std::string_view line) {
  return TrimBlanks(line.substr(line.find('=') + 1));
}

// A shell assignment "VAR=value" (commented: "#VAR=value", "# VAR=value").
std::optional<std::string_view> AssignedValue(std::string_view line, std::string_view variable,
                                              bool commented) {
  line = TrimBlanks(line);
  if (line.starts_with('#') != commented) return std::nullopt;
  if (commented) line = TrimBlanks(line.substr(1));
  if (line.starts_with("export ")) line = TrimBlanks(line.substr(7));
  // The '=' must follow the name at once: START_SMSBOX does not match START_SMSBOX2=1, and "VAR =
  // 1" is no assignment.
  if (!line.starts_with(variable) || line.substr(variable.size(), 1) != "=") return std::nullopt;
  return line.substr(variable.size() + 1);
}

bool EmptyShellValue(std::string_view value) {
  value = TrimBlanks(value);
  return value.empty() || value == "\"\"" || value == "''";
}

}  // namespace

LineFile::LineFile(std::string_view text) {
  // Remembered so that a file without a final line end gets none from Text either.
  ends_with_newline_ = text.empty() || text.ends_with('\n');
  while (!text.empty()) {
    auto eol = text.find('\n');
    lines_.emplace_back(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
  }
}

std::string LineFile::Text() const {
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i];
    if (i + 1 < lines_.size() || ends_with_newline_) out += '\n';
  }
  return out;
}

std::optional<std::string> GatewayConf::Get(std::string_view key) const {
  for (const auto& line : lines_) {
    if (KeyOf(line, false) == key) return std::string(ValueOf(line));
  }
  return std::nullopt;
}

void GatewayConf::Set(std::string_view key, std::string_view value) {
  const std::string wanted = std::string(key) + " = " + std::string(value);
  for (auto& line : lines_) {
    if (KeyOf(line, false) != key) continue;
    // A line that holds the value already keeps its own spacing and does not count as a change.
    if (ValueOf(line) != value) {
      line = wanted;
      changed_ = true;
      changed_keys_.emplace_back(key);
    }
    return;
  }
  changed_ = true;
  changed_keys_.emplace_back(key);
  for (auto& line : lines_) {
    if (KeyOf(line, true) == key) {
      line = wanted;
      return;
    }
  }
  // Text ends the last line only when this is set, so the added line gets its line end even if the
  // file had none.
  if (!ends_with_newline_) ends_with_newline_ = true;
  lines_.push_back(wanted);
}

void GatewayConf::SetIfAbsent(std::string_view key, std::string_view value) {
  if (!Get(key)) Set(key, value);
}

bool ShellDefaults::IsOn(std::string_view variable) const {
  bool on = false;  // the last assignment wins, as in the shell
  for (const auto& line : lines_) {
    // Any value that is not empty turns it on, 0 too.
    if (auto v = AssignedValue(line, variable, false)) on = !EmptyShellValue(*v);
  }
  return on;
}

void ShellDefaults::TurnOn(std::string_view variable) {
  if (IsOn(variable)) return;
  changed_ = true;
  const std::string wanted = std::string(variable) + "=1";
  // An empty assignment in force would still win over a line added before it.
  for (auto& line : lines_) {
    // START_SMSBOX= becomes #START_SMSBOX= here, and the loop below can then turn that same line
    // into START_SMSBOX=1.
    if (AssignedValue(line, variable, false)) line = "#" + line;
  }
  for (auto& line : lines_) {
    if (AssignedValue(line, variable, true)) {
      line = wanted;
      return;
    }
  }
  if (!ends_with_newline_) ends_with_newline_ = true;
  lines_.push_back(wanted);
}

void ShellDefaults::TurnOff(std::string_view variable) {
  for (auto& line : lines_) {
    if (AssignedValue(line, variable, false)) {
      line = "#" + line;
      changed_ = true;
    }
  }
}

}  // namespace gw::setup
