#include "platform/shell/PlasmaScript.h"

#include <cstdint>

namespace platform::shell::plasma {
namespace {

// Plain ES5, which every version of the scripting engine runs. The answer is printed once, so
// that it does not depend on what the engine puts between two prints.
constexpr char kScript[] = R"js((function (id, op) {
  var kinds = ["org.kde.plasma.taskmanager", "org.kde.plasma.icontasks"];
  function idOf(entry) {
    var url = String(entry);
    var cut = url.indexOf("]\n");
    if (url.charAt(0) == "[" && cut >= 0)
      url = url.substr(cut + 2);
    if (url.indexOf("applications:") == 0)
      return url.substr(13);
    if (url.indexOf("file://") != 0)
      return "";
    var name = url.substr(url.lastIndexOf("/") + 1);
    try {
      return decodeURIComponent(name);
    } catch (e) {
      return name;
    }
  }
  var managers = 0, changed = false, ids = [];
  var all = panels();
  for (var p = 0; p < all.length; ++p) {
    var widgets = all[p].widgets();
    for (var w = 0; w < widgets.length; ++w) {
      var widget = widgets[w];
      if (kinds.indexOf(widget.type) < 0)
        continue;
      ++managers;
      widget.currentConfigGroup = ["General"];
      var value = widget.readConfig("launchers", []);
      var list = typeof value == "string" ? (value ? value.split(",") : [])
                                          : Array.prototype.slice.call(value || []);
      var kept = [], listed = false;
      for (var i = 0; i < list.length; ++i) {
        var entryId = idOf(list[i]);
        if (entryId == id)
          listed = true;
        if (op != "unpin" || entryId != id)
          kept.push(list[i]);
        if (entryId && !/[\x00-\x1f\x7f]/.test(entryId) && ids.indexOf(entryId) < 0)
          ids.push(entryId);
      }
      if (op == "pin" && !listed)
        kept.push("applications:" + id);
      if ((op == "pin" && !listed) || (op == "unpin" && listed)) {
        widget.writeConfig("launchers", kept);
        widget.reloadConfig();
        changed = true;
      }
    }
  }
  if (managers == 0)
    print("none");
  else if (op == "read")
    print(["listed"].concat(ids).join("\n"));
  else
    print(changed ? "changed" : "unchanged");
})()js";

// The next code point of `text` from `at` (advanced past it); nullopt for a byte sequence that
// is not UTF-8 (overlong, a surrogate, beyond U+10FFFF, cut short).
std::optional<std::uint32_t> NextCodePoint(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  int length = 0;
  std::uint32_t point = 0;
  if (lead < 0x80) {
    length = 1;
    point = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < static_cast<std::size_t>(length))
    return std::nullopt;
  for (int i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80)
      return std::nullopt;
    point = (point << 6) | (byte(at + i) & 0x3F);
  }
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
    return std::nullopt;
  at += length;
  return point;
}

// "\uXXXX" for one UTF-16 unit.
void AppendUnitEscape(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out += kHex[(unit >> shift) & 0xF];
}

}  // namespace

std::optional<std::string> JsStringLiteral(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::optional<std::uint32_t> point = NextCodePoint(text, at);
    if (!point)
      return std::nullopt;
    if (*point == '"' || *point == '\\') {
      out += '\\';
      out += static_cast<char>(*point);
    } else if (*point >= 0x20 && *point < 0x7F) {
      out += static_cast<char>(*point);
    } else if (*point < 0x10000) {
      AppendUnitEscape(out, *point);
    } else {  // a surrogate pair
      const std::uint32_t offset = *point - 0x10000;
      AppendUnitEscape(out, 0xD800 + (offset >> 10));
      AppendUnitEscape(out, 0xDC00 + (offset & 0x3FF));
    }
  }
  return out + "\"";
}

std::optional<std::string> LauncherScript(LauncherOp op, std::string_view id) {
  const std::optional<std::string> literal = JsStringLiteral(op == LauncherOp::kRead ? "" : id);
  if (!literal)
    return std::nullopt;
  const char* name = op == LauncherOp::kPin ? "pin" : op == LauncherOp::kUnpin ? "unpin" : "read";
  return std::string(kScript) + *literal + ", \"" + name + "\");\n";
}

ScriptAnswer ReadScriptAnswer(std::string_view output) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= output.size();) {
    std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos)
      end = output.size();
    lines.emplace_back(output.substr(at, end - at));
    at = end + 1;
  }
  while (!lines.empty() && lines.back().empty())  // the line ends the engine may add
    lines.pop_back();
  ScriptAnswer answer;
  if (lines.empty())
    return answer;
  using Status = ScriptAnswer::Status;
  if (lines.size() == 1 && lines[0] == "none") {
    answer.status = Status::kNoTaskManager;
  } else if (lines.size() == 1 && lines[0] == "changed") {
    answer.status = Status::kChanged;
  } else if (lines.size() == 1 && lines[0] == "unchanged") {
    answer.status = Status::kUnchanged;
  } else if (lines[0] == "listed") {
    answer.status = Status::kListed;
    answer.ids.assign(lines.begin() + 1, lines.end());
  }
  return answer;
}

}  // namespace platform::shell::plasma
