#include "console/Pages.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "console/WebFiles.h"

namespace gw::console {
namespace {

using Fill = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// `name` (a template's file) with each {{key}} put in from `fill`, in one
// pass over the template only: a value is never searched for keys itself.
// {{head}}, the pages' common head, is always there to put in.
std::string FromTemplate(std::string_view name, Fill fill) {
  std::string_view text = WebFile(name);
  std::string out;
  out.reserve(text.size() + WebFile("head.html").size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t open = text.find("{{", at), close = std::string_view::npos;
    if (open != std::string_view::npos) close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    std::string_view key = text.substr(open + 2, close - open - 2), value;
    bool known = key == "head";
    if (known) value = WebFile("head.html");
    for (const auto& [k, v] : fill) {
      if (k == key) value = v, known = true;
    }
    out.append(text.substr(at, open - at));
    if (known) {
      out.append(value);
    } else {
      out.append(text.substr(open, close + 2 - open));
    }
    at = close + 2;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

struct Shell {
  std::string_view page, title;
};

// Each shell page by name; the last one is what any other name gets.
constexpr Shell kShells[] = {
    {"dashboard", "儀表板"},   {"messages", "簡訊查詢"}, {"message", "簡訊內容"},
    {"replies", "收到的簡訊"}, {"conversation", "對話"}, {"password", "變更密碼"},
    {"audit", "操作紀錄"},
};

const Shell& ShellOf(const std::string& page) {
  for (const Shell& s : kShells) {
    if (s.page == page) return s;
  }
  return kShells[std::size(kShells) - 1];
}

std::string_view On(const std::string& page, std::string_view name) {
  return page == name ? " class=\"on\"" : "";
}

}  // namespace

std::string EscapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Without the script the form still posts (never a GET, which would put the
// password in the address), and the sign-in refuses it for want of the
// script's header.
std::string LoginPage() { return FromTemplate("login.html", {}); }

std::string ShellPage(const std::string& page) {
  const Shell& shell = ShellOf(page);
  const std::string body_file = std::string(shell.page) + ".html";
  const std::string shown = EscapeHtml(page);
  return FromTemplate("shell.html", {{"title", shell.title},
                                     {"page", shown},
                                     {"on-dashboard", On(page, "dashboard")},
                                     {"on-messages", On(page, "messages")},
                                     {"on-replies", On(page, "replies")},
                                     {"on-audit", On(page, "audit")},
                                     {"on-password", On(page, "password")},
                                     {"body", WebFile(body_file)}});
}

std::string ErrorPage(const std::string& message) {
  const std::string shown = EscapeHtml(message);
  return FromTemplate("error.html", {{"message", shown}});
}

void AddBanner(std::string& html, const std::string& text) {
  auto body = html.find("<body");
  auto end = body == std::string::npos ? std::string::npos : html.find('>', body);
  if (end == std::string::npos) return;
  html.insert(end + 1,
              "\n<p class=\"banner\" id=\"banner\" role=\"alert\">" + EscapeHtml(text) + "</p>");
}

// The answers hand out std::string: one copy of each file, made on first use.
const std::string& ConsoleCss() {
  static const std::string css(WebFile("console.css"));
  return css;
}

const std::string& ConsoleIcon() {
  static const std::string icon(WebFile("icon.svg"));
  return icon;
}

const std::string& ConsoleJs() {
  static const std::string js(WebFile("console.js"));
  return js;
}

}  // namespace gw::console
