#include "platform/richtext/RtfReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "platform/richtext/RtfWords.h"
#include "platform/text/CodePage.h"

namespace platform::richtext::rtf {
namespace {

// Where the text of a group goes.
enum class Dest : std::uint8_t {
  kText,  // the document body (also a field result)
  kSkip,  // dropped: pictures, style sheets, unknown \* destinations...
  kFontTable,
  kColorTable,
  kFieldInst,  // collected as the instruction of the enclosing field
};

// Everything RTF scopes to a group. Plain data so that pushing a group is a cheap copy.
struct GroupState : ParagraphFormat {
  Dest dest = Dest::kText;
  int font = -1;  // index in the font table; -1 = the default font
  int half_points = 24;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool hidden = false;
  int color = 0;  // index in the colour table; 0 = automatic
  int unicode_skip = 1;
  int field = -1;  // the field this group belongs to
  int link = -1;   // index of the link target of a field result
};

struct Font {
  int name = -1;      // index in Document::fonts
  int code_page = 0;  // 0 = the document's code page
};

struct Field {
  std::string instruction;
  int link = -2;  // index in Document::links; -1 none; -2 not looked at yet
};

int ClampTwips(int v) {
  return std::clamp(v, -31680, 31680);
}

class Reader {
 public:
  Reader(std::string_view in, const ReadLimits& limits) : in_(in), limits_(limits) {}

  Document Read() {
    while (pos_ < in_.size())
      Step();
    FlushBytes();
    if (high_surrogate_) {
      high_surrogate_ = 0;
      Text("\xEF\xBF\xBD");
    }
    EndParagraph(/*keep_empty=*/false);
    return std::move(doc_);
  }

 private:
  // One token of input.
  void Step() {
    char c = in_[pos_++];
    switch (c) {
      case '{':
        OpenGroup();
        return;
      case '}':
        CloseGroup();
        return;
      case '\\':
        Control();
        return;
      case '\r':
      case '\n':
        return;
      default:
        if (ConsumeSkip())
          return;
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
          PendingByte(c);
        } else if (u == '\t') {
          Text("\t");
        } else if (u >= 0x20) {
          // A stretch of plain characters goes out in one piece.
          size_t start = pos_ - 1;
          while (pos_ < in_.size() && IsPlain(in_[pos_]))
            ++pos_;
          Text(in_.substr(start, pos_ - start));
        }
    }
  }

  void OpenGroup() {
    FlushBytes();
    skip_ = 0;
    if (overflow_ > 0 || stack_.size() >= limits_.max_depth) {
      ++overflow_;
      return;
    }
    star_ = false;
    stack_.push_back(state_);
  }

  void CloseGroup() {
    FlushBytes();
    skip_ = 0;
    if (overflow_ > 0) {
      --overflow_;
      return;
    }
    star_ = false;
    if (stack_.empty())
      return;  // unbalanced: ignore the extra brace
    if (state_.dest == Dest::kFontTable)
      FinishFont();
    if (state_.dest == Dest::kColorTable && color_dirty_)
      FinishColor();
    state_ = stack_.back();
    stack_.pop_back();
  }

  bool Ignoring() const { return overflow_ > 0 || state_.dest == Dest::kSkip; }

  // \uN is followed by `unicode_skip` fallback characters; each token here counts as one.
  bool ConsumeSkip() {
    if (skip_ == 0)
      return false;
    --skip_;
    return true;
  }

  void Control() {
    if (pos_ >= in_.size())
      return;
    char c = in_[pos_];
    if (IsAlpha(c)) {
      ControlWord();
      return;
    }
    ++pos_;
    if (c == '\'') {
      int hi = pos_ < in_.size() ? Hex(in_[pos_]) : -1;
      int lo = pos_ + 1 < in_.size() ? Hex(in_[pos_ + 1]) : -1;
      if (hi < 0 || lo < 0) {  // malformed escape: dropped with its one hex digit
        if (hi >= 0)
          ++pos_;
        return;
      }
      pos_ += 2;
      if (ConsumeSkip())
        return;
      PendingByte(static_cast<char>(hi * 16 + lo));
      return;
    }
    if (c == '*') {
      // The next control word names a destination; an unknown one is skipped whole.
      star_ = true;
      return;
    }
    if (ConsumeSkip())
      return;
    switch (c) {
      case '\\':
        Text("\\");
        break;
      case '{':
        Text("{");
        break;
      case '}':
        Text("}");
        break;
      case '~':
        Text("\xC2\xA0");
        break;
      case '_':
        Text("\xE2\x80\x91");
        break;
      case '\t':
        Text("\t");
        break;
      case '\r':
      case '\n':
        ParagraphBreak();
        break;
      default:
        break;  // \- \| \: and unknown symbols
    }
  }

  void ControlWord() {
    size_t start = pos_;
    while (pos_ < in_.size() && IsAlpha(in_[pos_]))
      ++pos_;
    std::string_view word = in_.substr(start, std::min<size_t>(pos_ - start, 32));
    bool has_param = false;
    bool negative = false;
    long long param = 0;
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && IsDigit(in_[pos_ + 1])) {
      negative = true;
      ++pos_;
    }
    while (pos_ < in_.size() && IsDigit(in_[pos_])) {
      has_param = true;
      if (param < 10'000'000'000LL)
        param = param * 10 + (in_[pos_] - '0');
      ++pos_;
    }
    if (pos_ < in_.size() && in_[pos_] == ' ')
      ++pos_;
    if (negative)
      param = -param;
    int value = static_cast<int>(std::clamp<long long>(param, INT32_MIN, INT32_MAX));

    bool star = star_;
    star_ = false;
    if (word == "bin") {
      // Binary data: skipped raw, whatever bytes it holds.
      FlushBytes();
      size_t n = has_param && value > 0 ? static_cast<size_t>(value) : 0;
      pos_ += std::min(n, in_.size() - pos_);
      ConsumeSkip();
      return;
    }
    if (word != "u" && ConsumeSkip())
      return;
    if (word != "u")
      FlushBytes();
    if (Destination(word, star))
      return;
    if (Ignoring())
      return;
    Apply(word, has_param, value);
  }

  // Handles destination words; returns true when `word` was one.
  bool Destination(std::string_view word, bool star) {
    if (word == "fonttbl") {
      state_.dest = Ignoring() ? Dest::kSkip : Dest::kFontTable;
      font_entry_ = -1;
      return true;
    }
    if (word == "colortbl") {
      state_.dest = Ignoring() ? Dest::kSkip : Dest::kColorTable;
      return true;
    }
    if (word == "fldinst") {
      bool usable = !Ignoring() && state_.field >= 0;
      state_.dest = usable ? Dest::kFieldInst : Dest::kSkip;
      return true;
    }
    if (word == "fldrslt") {
      if (Ignoring())
        return true;
      state_.dest = Dest::kText;
      state_.link = state_.field >= 0 ? LinkOf(fields_[state_.field]) : -1;
      return true;
    }
    if (word == "field") {
      if (Ignoring())
        return true;
      if (fields_.size() < limits_.max_table_entries) {
        fields_.emplace_back();
        state_.field = static_cast<int>(fields_.size()) - 1;
      } else {
        // No slot: an instruction being collected has nowhere to go from here on.
        state_.field = -1;
        if (state_.dest == Dest::kFieldInst)
          state_.dest = Dest::kSkip;
      }
      return true;
    }
    if (star || IsSkippedDestination(word)) {
      state_.dest = Dest::kSkip;
      return true;
    }
    return false;
  }

  int LinkOf(Field& field) {
    if (field.link != -2)
      return field.link;
    std::string target = HyperlinkTarget(field.instruction);
    field.link = -1;
    if (target.empty() || target.size() > limits_.max_link_bytes)
      return -1;
    doc_.links.push_back(std::move(target));
    field.link = static_cast<int>(doc_.links.size()) - 1;
    return field.link;
  }

  void Apply(std::string_view w, bool has_param, int v) {
    bool on = !has_param || v != 0;
    GroupState& s = state_;
    // Tables that collect their own values.
    if (s.dest == Dest::kFontTable) {
      if (w == "f") {
        FinishFont();
        font_entry_ = v;
      } else if (w == "fcharset") {
        font_code_page_ = CodePageOfCharset(v);
      } else if (w == "cpg") {
        if (platform::text::IsKnownCodePage(v))
          font_code_page_ = v;
      }
      return;
    }
    if (s.dest == Dest::kColorTable) {
      int c = std::clamp(v, 0, 255);
      if (w == "red")
        red_ = c, color_dirty_ = true;
      else if (w == "green")
        green_ = c, color_dirty_ = true;
      else if (w == "blue")
        blue_ = c, color_dirty_ = true;
      return;
    }
    // Document.
    if (w == "ansi")
      code_page_ = 1252;
    else if (w == "mac")
      code_page_ = 10000;
    else if (w == "pc")
      code_page_ = 437;
    else if (w == "pca")
      code_page_ = 850;
    else if (w == "ansicpg") {
      if (platform::text::IsKnownCodePage(v))
        code_page_ = v;
    } else if (w == "deff")
      default_font_ = v;
    else if (w == "uc")
      s.unicode_skip = std::clamp(v, 0, 16);
    else if (w == "u")
      Unicode(v);
    // Characters.
    else if (w == "par" || w == "sect" || w == "page" || w == "row")
      ParagraphBreak();
    else if (w == "line")
      Text("\n");
    else if (w == "tab" || w == "cell")
      Text("\t");
    else if (w == "emdash")
      Text("\xE2\x80\x94");
    else if (w == "endash")
      Text("\xE2\x80\x93");
    else if (w == "bullet")
      Text("\xE2\x80\xA2");
    else if (w == "lquote")
      Text("\xE2\x80\x98");
    else if (w == "rquote")
      Text("\xE2\x80\x99");
    else if (w == "ldblquote")
      Text("\xE2\x80\x9C");
    else if (w == "rdblquote")
      Text("\xE2\x80\x9D");
    else if (w == "emspace")
      Text("\xE2\x80\x83");
    else if (w == "enspace")
      Text("\xE2\x80\x82");
    // Character format.
    else if (w == "plain") {
      s.font = -1, s.half_points = 24, s.bold = s.italic = s.underline = s.hidden = false;
      s.color = 0;
    } else if (w == "f")
      s.font = v;
    else if (w == "fs")
      s.half_points = has_param && v > 0 ? std::min(v, 3276) : 24;
    else if (w == "b")
      s.bold = on;
    else if (w == "i")
      s.italic = on;
    else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "ulth" || w == "uldash" ||
             w == "ulwave" || w == "uldashd" || w == "ulhwave")
      s.underline = on;
    else if (w == "ulnone")
      s.underline = false;
    else if (w == "cf")
      s.color = std::max(v, 0);
    else if (w == "v")
      s.hidden = on;
    // Paragraph format.
    else if (w == "pard") {
      static_cast<ParagraphFormat&>(s) = ParagraphFormat();
    } else if (w == "ql")
      s.align = Align::kLeft;
    else if (w == "qc")
      s.align = Align::kCenter;
    else if (w == "qr")
      s.align = Align::kRight;
    else if (w == "qj")
      s.align = Align::kJustify;
    else if (w == "li")
      s.left_indent = ClampTwips(v);
    else if (w == "ri")
      s.right_indent = ClampTwips(v);
    else if (w == "fi")
      s.first_line_indent = ClampTwips(v);
    else if (w == "sb")
      s.space_before = ClampTwips(v);
    else if (w == "sa")
      s.space_after = ClampTwips(v);
  }

  void Unicode(int v) {
    char32_t c = static_cast<char32_t>(v < 0 ? v + 65536 : v) & 0xFFFF;
    skip_ = state_.unicode_skip;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (high_surrogate_) {
        high_surrogate_ = 0;
        Text("\xEF\xBF\xBD");
      }
      high_surrogate_ = c;
      return;
    }
    std::string s;
    if (c >= 0xDC00 && c <= 0xDFFF) {
      if (!high_surrogate_) {
        Text("\xEF\xBF\xBD");
        return;
      }
      c = 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (c - 0xDC00);
      high_surrogate_ = 0;
    }
    if (c == 0)
      return;
    AppendUtf8(s, c);
    Text(s);
  }

  void PendingByte(char b) {
    if (Ignoring())
      return;
    int cp = CurrentCodePage();
    if (!pending_.empty() && cp != pending_code_page_)
      FlushBytes();
    pending_code_page_ = cp;
    pending_.push_back(b);
  }

  void FlushBytes() {
    if (pending_.empty())
      return;
    std::string bytes;
    bytes.swap(pending_);
    Text(platform::text::CodePageToUtf8(pending_code_page_, bytes));
  }

  int CurrentCodePage() const {
    if (state_.dest == Dest::kFontTable && font_code_page_ != 0)
      return font_code_page_;
    int font = state_.font >= 0 ? state_.font : default_font_;
    auto it = fonts_.find(font);
    if (it != fonts_.end() && it->second.code_page != 0)
      return it->second.code_page;
    return code_page_;
  }

  // UTF-8 text for the current destination.
  void Text(std::string_view utf8) {
    if (!pending_.empty())
      FlushBytes();
    if (high_surrogate_) {
      high_surrogate_ = 0;
      Text("\xEF\xBF\xBD");
    }
    if (Ignoring())
      return;
    switch (state_.dest) {
      case Dest::kText:
        if (!state_.hidden)
          BodyText(utf8);
        break;
      case Dest::kFontTable: {
        // Names are kept to 128 bytes, cut between characters so they stay valid UTF-8.
        bool keep = false;
        for (char c : utf8) {
          const unsigned char u = static_cast<unsigned char>(c);
          if (c == ';') {
            FinishFont();
            continue;
          }
          if ((u & 0xC0) != 0x80) {
            const size_t length = u < 0x80 ? 1 : u < 0xE0 ? 2 : u < 0xF0 ? 3 : 4;
            keep = font_entry_ >= 0 && font_name_.size() + length <= 128;
          }
          if (keep)
            font_name_.push_back(c);
        }
        break;
      }
      case Dest::kColorTable:
        for (char c : utf8) {
          if (c == ';')
            FinishColor();
        }
        break;
      case Dest::kFieldInst: {
        std::string& inst = fields_[state_.field].instruction;
        if (inst.size() + utf8.size() <= limits_.max_link_bytes + 256)
          inst.append(utf8);
        break;
      }
      case Dest::kSkip:
        break;
    }
  }

  void FinishFont() {
    if (font_entry_ >= 0 && fonts_.size() < limits_.max_table_entries) {
      while (!font_name_.empty() && font_name_.back() == ' ')
        font_name_.pop_back();
      Font& f = fonts_[font_entry_];
      if (!font_name_.empty() && doc_.fonts.size() < limits_.max_table_entries) {
        doc_.fonts.push_back(font_name_);
        f.name = static_cast<int>(doc_.fonts.size()) - 1;
      }
      f.code_page = font_code_page_;
    }
    font_entry_ = -1;
    font_name_.clear();
    font_code_page_ = 0;
  }

  void FinishColor() {
    if (colors_.size() < limits_.max_table_entries) {
      colors_.push_back(color_dirty_ ? 0xFF000000u | (red_ << 16) | (green_ << 8) | blue_
                                     : 0xFF000000u);
    }
    red_ = green_ = blue_ = 0;
    color_dirty_ = false;
  }

  void BodyText(std::string_view utf8) {
    if (text_bytes_ + utf8.size() > limits_.max_text_bytes)
      return;
    text_bytes_ += utf8.size();
    TextFormat format = ResolveFormat();
    std::vector<Run>& runs = current_.runs;
    if (!runs.empty() && runs.back().format == format && runs.back().link == state_.link) {
      runs.back().text.append(utf8);
      return;
    }
    runs.push_back(Run{std::string(utf8), format, state_.link});
  }

  TextFormat ResolveFormat() const {
    TextFormat f;
    int font = state_.font >= 0 ? state_.font : default_font_;
    auto it = fonts_.find(font);
    if (it != fonts_.end())
      f.font = it->second.name;
    f.half_points = state_.half_points;
    f.bold = state_.bold;
    f.italic = state_.italic;
    f.underline = state_.underline;
    if (state_.color > 0 && static_cast<size_t>(state_.color) < colors_.size())
      f.color = colors_[state_.color];
    return f;
  }

  void ParagraphBreak() {
    if (Ignoring() || state_.dest != Dest::kText)
      return;
    EndParagraph(/*keep_empty=*/true);
  }

  void EndParagraph(bool keep_empty) {
    if (!keep_empty && current_.runs.empty())
      return;
    if (doc_.paragraphs.size() >= limits_.max_paragraphs) {
      current_.runs.clear();
      return;
    }
    static_cast<ParagraphFormat&>(current_) = state_;
    doc_.paragraphs.push_back(std::move(current_));
    current_ = {};
  }

  static bool IsPlain(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && c != '\\' && c != '{' && c != '}';
  }
  static bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static int Hex(char c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  }

  std::string_view in_;
  ReadLimits limits_;
  size_t pos_ = 0;

  GroupState state_;
  std::vector<GroupState> stack_;
  size_t overflow_ = 0;  // groups opened beyond the depth limit, all skipped
  bool star_ = false;
  int skip_ = 0;
  char32_t high_surrogate_ = 0;

  int code_page_ = 1252;
  int default_font_ = 0;
  std::string pending_;
  int pending_code_page_ = 1252;

  std::map<int, Font> fonts_;
  int font_entry_ = -1;
  std::string font_name_;
  int font_code_page_ = 0;

  std::vector<std::uint32_t> colors_;
  unsigned red_ = 0, green_ = 0, blue_ = 0;
  bool color_dirty_ = false;

  std::vector<Field> fields_;

  Document doc_;
  rtf::Paragraph current_;
  size_t text_bytes_ = 0;
};

}  // namespace

const std::string& Document::FontOf(const Run& run) const {
  static const std::string kNone;
  return run.format.font >= 0 && static_cast<size_t>(run.format.font) < fonts.size()
             ? fonts[run.format.font]
             : kNone;
}

const std::string& Document::LinkOf(const Run& run) const {
  static const std::string kNone;
  return run.link >= 0 && static_cast<size_t>(run.link) < links.size() ? links[run.link] : kNone;
}

std::string Document::PlainText() const {
  std::string out;
  for (const rtf::Paragraph& p : paragraphs) {
    for (const Run& r : p.runs)
      out += r.text;
    out += '\n';
  }
  return out;
}

Document ReadRtf(std::string_view bytes, const ReadLimits& limits) {
  return Reader(bytes, limits).Read();
}

bool LooksLikeRtf(std::string_view bytes) {
  return bytes.size() >= 2 && bytes[0] == '{' && bytes[1] == '\\';
}

}  // namespace platform::richtext::rtf
