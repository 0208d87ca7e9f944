// Kannel's configuration file as setup-kannel reads and writes it: groups of
// "key = value" lines. The samples in docs/kannel are the templates: setup
// fills in their keys and keeps every other line, comments too, so the file
// it writes reads like the sample it came from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gw::setup {

// The samples, as built into the program (Templates.cpp, made from the
// files of docs/kannel at build time).
extern const char* const kSmppTemplate;
extern const char* const kModemTemplate;

// A value as Kannel reads it: quoted (\" and \\ inside for " and \) or bare.
std::string QuoteValue(std::string_view value);
std::string UnquoteValue(std::string_view value);

class KannelConf {
 public:
  explicit KannelConf(std::string_view text);

  // The value of `key` in the first group named `group`, unquoted; nothing
  // when the group has no such line in force.
  std::optional<std::string> Get(std::string_view group, std::string_view key) const;
  // Every key in force in the first group `group` and its value, in order.
  std::vector<std::pair<std::string, std::string>> Entries(std::string_view group) const;
  // Sets `key` of the first group `group` to `value` (written as given; see
  // QuoteValue): its line in force takes it, else the line that shows it
  // commented out ("# key = ..."). False when the group has neither.
  bool Set(std::string_view group, std::string_view key, std::string_view value);
  // Adds a copy of the first group `group` after it: its settings in force,
  // with `changes` (key, value as written) applied, a key it lacks added,
  // under the comment line `comment`.
  void AddCopy(std::string_view group,
               const std::vector<std::pair<std::string, std::string>>& changes,
               std::string_view comment);
  // Replaces the comment block the file begins with (up to its first blank
  // line) by `header`, which ends with a line end.
  void SetHeader(std::string_view header);
  // Whether some line still holds a placeholder of the samples (CHANGE).
  bool HasPlaceholder() const;
  std::string Text() const;

 private:
  struct Line {
    std::string text;
    std::string group;  // the group the line lies in; empty before the first
  };
  // The line holding `key` in force (commented: shown commented out).
  Line* Find(std::string_view group, std::string_view key, bool commented);
  std::vector<Line> lines_;
};

}  // namespace gw::setup
