/*
 * Parses a Kannel configuration into a list of lines, each kept as raw text beside the name of the
 * group it lies in, and edits that list in place. Lookups walk the labels and compare keys only in
 * lines of the wanted group. Changes replace, insert or erase whole lines, so comments and blank
 * lines that no change touches come out of Text as they went in. Values are unquoted on the way
 * out, but the caller quotes them on the way in.
 */
#include "setup/KannelConf.h"

#include "Config.h"

namespace gw::setup {
namespace {

constexpr std::string_view kPlaceholder = "CHANGE";

// "key = value" with a key of Kannel's kind (letters, digits, dashes).
std::optional<std::pair<std::string_view, std::string_view>> KeyValue(std::string_view line) {
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = TrimBlanks(line.substr(0, eq));
  if (key.empty()) return std::nullopt;
  // Prose with an equals sign fails here: "see also x = 1" has blanks in its key. A line that
  // begins with '#' is refused as well.
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  }
  return std::make_pair(key, TrimBlanks(line.substr(eq + 1)));
}

// A line shown commented out: "# key = value" (one '#', then the setting).
std::optional<std::pair<std::string_view, std::string_view>> CommentedKeyValue(
    std::string_view line) {
  line = TrimBlanks(line);
  if (!line.starts_with('#')) return std::nullopt;
  // Only one '#' is taken off, so "## port = 1" leaves "# port" as the key and KeyValue refuses
  // it.
  return KeyValue(line.substr(1));
}

}  // namespace

// Puts a backslash before each quote and backslash, which UnquoteValue takes off again: a"b
// becomes "a\"b".
std::string QuoteValue(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string UnquoteValue(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    char c = value[i];
    // Kannel takes \" and \\ for the character itself; any other
    // backslash stays as it is.
    bool escape = c == '\\' && i + 2 < value.size() &&
                  (value[i + 1] == '"' || value[i + 1] == '\\');
    // Skips the backslash and takes the character after it. The bound above keeps the closing
    // quote from being that character, so "a\" gives a\.
    if (escape) c = value[++i];
    out += c;
  }
  return out;
}

KannelConf::KannelConf(std::string_view text) {
  std::string group;
  while (!text.empty()) {
    auto eol = text.find('\n');
    std::string_view raw = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (auto kv = KeyValue(TrimBlanks(raw));
        kv && !TrimBlanks(raw).starts_with('#') && kv->first == "group") {
      // The label changes before the line is stored, so a "group = smsc" line belongs to the group
      // it opens. Comments and blank lines in front of the next such line still count to the group
      // above.
      group = UnquoteValue(kv->second);
    }
    lines_.push_back({std::string(raw), group});
  }
}

// The result points into lines_, so it holds only until lines are inserted or erased.
KannelConf::Line* KannelConf::Find(std::string_view group, std::string_view key, bool commented) {
  bool seen = false;  // only the first group of that name
  for (auto& line : lines_) {
    if (line.group != group) {
      if (seen) break;
      continue;
    }
    seen = true;
    std::string_view trimmed = TrimBlanks(line.text);
    auto kv = commented ? CommentedKeyValue(trimmed)
                        : (trimmed.starts_with('#') ? std::nullopt : KeyValue(trimmed));
    if (kv && kv->first == key) return &line;
  }
  return nullptr;
}

std::optional<std::string> KannelConf::Get(std::string_view group, std::string_view key) const {
  // The cast lets Get share Find with Set; nothing is written through the pointer. Find returns
  // only lines that KeyValue accepts here, so the dereference below needs no test.
  auto* line = const_cast<KannelConf*>(this)->Find(group, key, false);
  if (!line) return std::nullopt;
  return UnquoteValue(KeyValue(TrimBlanks(line->text))->second);
}

std::vector<std::pair<std::string, std::string>> KannelConf::Entries(std::string_view group) const {
  std::vector<std::pair<std::string, std::string>> out;
  bool seen = false;
  for (const auto& line : lines_) {
    if (line.group != group) {
      if (seen) break;
      continue;
    }
    seen = true;
    std::string_view trimmed = TrimBlanks(line.text);
    if (trimmed.starts_with('#')) continue;
    if (auto kv = KeyValue(trimmed)) {
      // The "group" line is a setting too and comes out with the rest.
      out.emplace_back(std::string(kv->first), UnquoteValue(kv->second));
    }
  }
  return out;
}

bool KannelConf::Set(std::string_view group, std::string_view key, std::string_view value) {
  Line* line = Find(group, key, false);
  if (!line) line = Find(group, key, true);
  if (!line) return false;
  // The whole line is rewritten, which also drops the '#' of a commented one.
  line->text = std::string(key) + " = " + std::string(value);
  return true;
}

void KannelConf::AddCopy(std::string_view group,
                         const std::vector<std::pair<std::string, std::string>>& changes,
                         std::string_view comment) {
  // The copy's lines count as no group of that name: Get and Set keep to
  // the first.
  const std::string tag = std::string(group) + " (copy)";
  std::vector<Line> copy = {{"", tag}, {std::string(comment), tag}};
  std::vector<bool> applied(changes.size(), false);
  std::size_t last = lines_.size();  // the group's last setting
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].group != group) {
      // While last equals lines_.size() no setting of the group has been seen; once it has moved,
      // the first line of another group ends the walk.
      if (last != lines_.size()) break;
      continue;
    }
    std::string_view trimmed = TrimBlanks(lines_[i].text);
    auto kv = trimmed.starts_with('#') ? std::nullopt : KeyValue(trimmed);
    if (!kv) continue;
    last = i;
    std::string text = lines_[i].text;
    for (std::size_t c = 0; c < changes.size(); ++c) {
      if (kv->first == changes[c].first) {
        text = changes[c].first + " = " + changes[c].second;
        applied[c] = true;
      }
    }
    // The copied "group = ..." line keeps the real name in its text; only the label differs.
    copy.push_back({text, tag});
  }
  if (last == lines_.size()) return;
  for (std::size_t c = 0; c < changes.size(); ++c) {
    if (!applied[c]) copy.push_back({changes[c].first + " = " + changes[c].second, tag});
  }
  // After the group's own comments, before the blank line that ends it.
  std::size_t end = last + 1;
  while (end < lines_.size() && !TrimBlanks(lines_[end].text).empty()) ++end;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(end), copy.begin(), copy.end());
}

void KannelConf::SetHeader(std::string_view header) {
  std::size_t end = 0;
  while (end < lines_.size() && TrimBlanks(lines_[end].text).starts_with('#')) ++end;
  lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(end));
  std::vector<Line> head;
  while (!header.empty()) {
    auto eol = header.find('\n');
    head.push_back({std::string(header.substr(0, eol)), ""});
    header.remove_prefix(eol == std::string_view::npos ? header.size() : eol + 1);
  }
  lines_.insert(lines_.begin(), head.begin(), head.end());
}

bool KannelConf::HasPlaceholder() const {
  for (const auto& line : lines_) {
    std::string_view trimmed = TrimBlanks(line.text);
    // Commented lines may keep the word, as Kannel does not read them.
    if (!trimmed.starts_with('#') && trimmed.find(kPlaceholder) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::string KannelConf::Text() const {
  std::string out;
  for (const auto& line : lines_) out += line.text + '\n';
  return out;
}

}  // namespace gw::setup
