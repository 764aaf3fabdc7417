#include "platform/richtext/RtfWords.h"

#include <algorithm>
#include <array>

namespace platform::richtext::rtf {

int CodePageOfCharset(int charset) {
  switch (charset) {
    case 0:
      return 1252;
    case 2:
      return 1252;  // symbol: shown as Latin-1
    case 77:
      return 10000;
    case 128:
      return 932;
    case 129:
      return 949;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    case 254:
      return 437;
    default:
      return 0;
  }
}

bool IsSkippedDestination(std::string_view word) {
  static constexpr std::array<std::string_view, 44> kSkipped = {
      "info",         "stylesheet",
      "pict",         "object",
      "header",       "headerl",
      "headerr",      "headerf",
      "footer",       "footerl",
      "footerr",      "footerf",
      "footnote",     "annotation",
      "xe",           "tc",
      "txe",          "rxe",
      "bkmkstart",    "bkmkend",
      "listtable",    "listoverridetable",
      "revtbl",       "rsidtbl",
      "themedata",    "colorschememapping",
      "latentstyles", "datastore",
      "xmlnstbl",     "generator",
      "filetbl",      "pgdsctbl",
      "nonshppict",   "shp",
      "shpinst",      "template",
      "doccomm",      "author",
      "title",        "operator",
      "company",      "pn",
      "datafield",    "userprops"};
  return std::find(kSkipped.begin(), kSkipped.end(), word) != kSkipped.end();
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string HyperlinkTarget(std::string_view inst) {
  size_t i = 0;
  auto skip_spaces = [&] {
    while (i < inst.size() && (inst[i] == ' ' || inst[i] == '\t' || inst[i] == '\n'))
      ++i;
  };
  auto next_arg = [&]() -> std::string {
    skip_spaces();
    std::string arg;
    if (i < inst.size() && inst[i] == '"') {
      ++i;
      while (i < inst.size() && inst[i] != '"')
        arg.push_back(inst[i++]);
      if (i < inst.size())
        ++i;
    } else {
      while (i < inst.size() && inst[i] != ' ' && inst[i] != '\t' && inst[i] != '\n')
        arg.push_back(inst[i++]);
    }
    return arg;
  };
  std::string keyword = next_arg();
  std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (keyword != "HYPERLINK")
    return {};
  std::string target;
  bool local = false;
  while (true) {
    skip_spaces();
    if (i >= inst.size())
      break;
    bool is_switch = inst[i] == '\\';
    std::string arg = next_arg();
    if (is_switch) {
      if (arg == "\\l")
        local = true;
      if (arg == "\\l" || arg == "\\o" || arg == "\\t")
        next_arg();
    } else if (target.empty()) {
      target = arg;
    }
  }
  if (local && target.empty())
    return {};
  return target;
}

}  // namespace platform::richtext::rtf
