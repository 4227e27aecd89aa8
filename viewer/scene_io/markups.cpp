// The markups file format (docs/markups.md) with a parser made for exactly
// that shape: no general JSON tree, no recursion, every size bounded.
#include "viewer/scene_io/markups.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <set>

#include "viewer/scene_io/utf8.h"

namespace {
// Caps the caller's `most`, so even with SIZE_MAX a parse returns at most 100000 records.
constexpr size_t kMaxMarkups = 100000;
// A text is refused once its decoded bytes go past this. The check runs before each character is
// read, so even the closing quote is not reached by a longer text.
constexpr size_t kMaxTextBytes = 1u << 20;  // one name or note
// The only "version" value Parse accepts. It is compared as a double, so 1.0 and 1e0 pass too.
constexpr int kVersion = 1;

// A forward-only cursor over the text. Each Parse* method skips leading whitespace, consumes one
// token and, on failure, returns false through Fail. It keeps a reference to the text, which must
// outlive it.
class Parser {
 public:
  Parser(const std::string& s, size_t most) : s_(s), most_(std::min(most, kMaxMarkups)) {}
  bool Parse(std::vector<MarkupRecord>& out);
  std::wstring error;
  // Set only when another markup begins after `most_` have been read; the failure's message comes
  // with it.
  bool tooMany = false;

 private:
  bool Fail(const std::wstring& what) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') { ++line; column = 1; } else { ++column; }
    }
    error = L"The markups file is not valid at line " + std::to_wstring(line) + L", column " + std::to_wstring(column) +
            L": " + what;
    return false;
  }
  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool Expect(char c) {
    SkipSpace();
    if (pos_ >= s_.size() || s_[pos_] != c) return Fail(std::wstring(L"expected '") + wchar_t(c) + L"'.");
    ++pos_;
    return true;
  }
  // Does not consume: the loops use it to see their closing bracket before expecting a comma.
  bool Peek(char c) {
    SkipSpace();
    return pos_ < s_.size() && s_[pos_] == c;
  }
  bool ParseString(std::string& out);
  bool ParseNumber(double& out);
  bool ParseBool(bool& out);
  bool ParseObjectKeys(const char* const* allowed, size_t count, const std::function<bool(size_t)>& value);
  bool ParseRecord(MarkupRecord& r);

  const std::string& s_;
  size_t most_;
  size_t pos_ = 0;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// On a 2-byte wchar_t, a code point above U+FFFF is split into a surrogate pair so Utf8FromWide
// sees one character. U+1F600 becomes 0xD83D and 0xDE00.
void AppendUtf8(std::string& out, uint32_t c) {
  std::wstring w;
  if (sizeof(wchar_t) == 2 && c >= 0x10000) {
    w.push_back(wchar_t(0xD800 + ((c - 0x10000) >> 10)));
    w.push_back(wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
  } else {
    w.push_back(wchar_t(c));
  }
  out += Utf8FromWide(w);
}

// Raw bytes are copied as they stand and only validated as UTF-8 at the end; escapes are decoded
// into UTF-8 as they come.
bool Parser::ParseString(std::string& out) {
  out.clear();
  if (!Expect('"')) return false;
  while (true) {
    if (pos_ >= s_.size()) return Fail(L"a text is not closed.");
    if (out.size() > kMaxTextBytes) return Fail(L"a text is too long.");
    char c = s_[pos_++];
    if (c == '"') break;
    // Raw bytes of 0x80 and above pass here; the UTF-8 check after the loop judges them.
    if (static_cast<unsigned char>(c) < 0x20) return Fail(L"a text holds a control character.");
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (pos_ >= s_.size()) return Fail(L"a text is not closed.");
    char e = s_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // Reads exactly four hex digits at pos_, and moves pos_ only when all four are valid.
        auto hex4 = [&](uint32_t& v) {
          if (s_.size() - pos_ < 4) return false;
          v = 0;
          for (int k = 0; k < 4; ++k) {
            int h = HexValue(s_[pos_ + size_t(k)]);
            if (h < 0) return false;
            v = v * 16 + uint32_t(h);
          }
          pos_ += 4;
          return true;
        };
        uint32_t v;
        if (!hex4(v)) return Fail(L"a \\u escape is not four hex digits.");
        if (v >= 0xDC00 && v <= 0xDFFF) return Fail(L"a \\u escape is a lone surrogate.");
        if (v >= 0xD800 && v <= 0xDBFF) {
          uint32_t low;
          if (s_.size() - pos_ < 2 || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') return Fail(L"a \\u escape is a lone surrogate.");
          pos_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return Fail(L"a \\u escape is a lone surrogate.");
          v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(out, v);
        break;
      }
      default: return Fail(L"a text holds an unknown escape.");
    }
  }
  std::wstring check;
  if (!Utf8ToWide(out, check)) return Fail(L"a text is not valid UTF-8.");
  return true;
}

// First scans JSON's number grammar by hand, then converts with from_chars. pos_ moves only on
// success.
bool Parser::ParseNumber(double& out) {
  SkipSpace();
  // JSON's grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  size_t start = pos_, i = pos_;
  auto digit = [&](size_t k) { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; };
  if (i < s_.size() && s_[i] == '-') ++i;
  if (!digit(i)) return Fail(L"expected a number.");
  // Only one digit is taken after a leading 0. In "01" the number is 0, and the following '1' then
  // fails at the next Expect.
  if (s_[i] == '0') ++i;
  else while (digit(i)) ++i;
  if (i < s_.size() && s_[i] == '.') {
    ++i;
    if (!digit(i)) return Fail(L"a number has no digits after its point.");
    while (digit(i)) ++i;
  }
  if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
    ++i;
    if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
    if (!digit(i)) return Fail(L"a number has no digits in its exponent.");
    while (digit(i)) ++i;
  }
  // Any number over 64 characters fails, even a valid one such as a long run of decimals.
  if (i - start > 64) return Fail(L"a number is too long.");
  auto r = std::from_chars(s_.data() + start, s_.data() + i, out);
  // An exponent past the double range, such as 1e400, is refused here rather than stored as
  // infinity.
  if (r.ec != std::errc() || r.ptr != s_.data() + i || !std::isfinite(out)) return Fail(L"a number is out of range.");
  pos_ = i;
  return true;
}

bool Parser::ParseBool(bool& out) {
  SkipSpace();
  // Checks no word boundary: in "trueX" the X is left, and the next Expect fails on it.
  if (s_.compare(pos_, 4, "true") == 0) { out = true; pos_ += 4; return true; }
  if (s_.compare(pos_, 5, "false") == 0) { out = false; pos_ += 5; return true; }
  return Fail(L"expected true or false.");
}

// An object whose keys must all be among allowed, each present exactly once.
bool Parser::ParseObjectKeys(const char* const* allowed, size_t count, const std::function<bool(size_t)>& value) {
  // `value(k)` must consume the value of the key at index k. Keys may come in any order.
  if (!Expect('{')) return false;
  std::vector<bool> seen(count, false);
  std::string key;
  bool first = true;
  // A trailing comma, as in {"a":1,}, fails, because ParseString then expects a '"'. An empty {}
  // falls through to the missing-field check.
  while (!Peek('}')) {
    if (!first && !Expect(',')) return false;
    first = false;
    if (!ParseString(key)) return false;
    size_t k = 0;
    while (k < count && key != allowed[k]) ++k;
    if (k == count) return Fail(L"unknown field \"" + WideFromUtf8(key.substr(0, 40)) + L"\".");
    // A repeated key is refused rather than letting the last one win.
    if (seen[k]) return Fail(L"field \"" + WideFromUtf8(key) + L"\" appears twice.");
    seen[k] = true;
    if (!Expect(':') || !value(k)) return false;
  }
  // Consumes the '}' that Peek found.
  ++pos_;
  // Runs after the close, so the first missing key in `allowed` order is the one reported.
  for (size_t k = 0; k < count; ++k)
    if (!seen[k]) return Fail(L"field \"" + WideFromUtf8(allowed[k]) + L"\" is missing.");
  return true;
}

// Ids are quoted text because ParseNumber yields a double, which holds integers exactly only up to
// 2^53. Digits only, no leading zero except "0" itself, and at most 20 characters.
// "18446744073709551616" has 20 digits but is past 2^64-1, so from_chars rejects it.
bool ParseId(const std::string& text, uint64_t& id) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), id);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool Parser::ParseRecord(MarkupRecord& r) {
  static const char* const kKeys[] = {"id", "name", "text", "position", "attached"};
  std::string text;
  // One `text` buffer serves every string field of the record.
  return ParseObjectKeys(kKeys, 5, [&](size_t k) {
    switch (k) {
      case 0:
        if (!ParseString(text)) return false;
        if (!ParseId(text, r.id)) return Fail(L"an id must be a decimal number in quotes (0 to 18446744073709551615).");
        return true;
      case 1:
      case 2:
        if (!ParseString(text)) return false;
        // ParseString has already converted these same bytes successfully, so this conversion sees
        // valid UTF-8.
        Utf8ToWide(text, k == 1 ? r.name : r.text);
        return true;
      case 3:
        // Exactly three numbers: "[1,2]" fails at Expect(',') and "[1,2,3,4]" at Expect(']').
        if (!Expect('[')) return false;
        for (int c = 0; c < 3; ++c)
          if ((c > 0 && !Expect(',')) || !ParseNumber(r.position[size_t(c)])) return false;
        return Expect(']');
      default:
        return ParseBool(r.attached);
    }
  });
}

// The size is checked before anything is read. An optional byte order mark is skipped, the top
// object is parsed, and then only whitespace may follow.
bool Parser::Parse(std::vector<MarkupRecord>& out) {
  if (s_.size() > kMaxMarkupsBytes)
    return Fail(L"the markups are too large (" + std::to_wstring(s_.size() >> 20) + L" MB; they may be at most " +
                std::to_wstring(kMaxMarkupsBytes >> 20) + L" MB).");
  if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;  // a byte order mark some editors add
  static const char* const kKeys[] = {"version", "markups"};
  // Holds every id read so far, so a duplicate is caught across the whole list.
  std::set<uint64_t> ids;
  bool ok = ParseObjectKeys(kKeys, 2, [&](size_t k) {
    if (k == 0) {
      double v;
      if (!ParseNumber(v)) return false;
      if (v != kVersion) {
        // As files write numbers: "2", "1.5", not "2.000000".
        char text[32];
        // to_chars writes the shortest text that reads back as v, so 2 prints as "2".
        auto r = std::to_chars(text, text + sizeof text, v);
        return Fail(L"the file is of version " + WideFromUtf8(std::string(text, r.ptr)) + L"; this program reads version " +
                    std::to_wstring(kVersion) + L".");
      }
      return true;
    }
    if (!Expect('[')) return false;
    bool first = true;
    while (!Peek(']')) {
      if (!first && !Expect(',')) return false;
      first = false;
      // Checked before the record is parsed. With most_ = 2, the third record fails at its start
      // whatever it holds.
      if (out.size() >= most_) {
        tooMany = true;
        return Fail(L"the file holds more than " + std::to_wstring(most_) + L" markups.");
      }
      MarkupRecord r;
      if (!ParseRecord(r)) return false;
      if (!ids.insert(r.id).second) return Fail(L"markup id " + std::to_wstring(r.id) + L" appears twice.");
      out.push_back(std::move(r));
    }
    // Consumes the ']' that Peek found.
    ++pos_;
    return true;
  });
  if (!ok) return false;
  SkipSpace();
  if (pos_ != s_.size()) return Fail(L"text follows the end of the markups.");
  return true;
}

// Escapes quote, backslash and control characters; every other UTF-8 byte is written as it is.
void WriteString(std::string& out, const std::wstring& text) {
  out.push_back('"');
  for (char c : Utf8FromWide(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out.push_back(kHex[(c >> 4) & 0xF]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void WriteNumber(std::string& out, double v) {
  // A NaN or infinite coordinate is saved as 0, so the written file still parses.
  if (!std::isfinite(v)) v = 0;  // JSON has no spelling for these
  char buffer[64];
  // The shortest text that reads back as the same double.
  auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, r.ptr);
}
}  // namespace

// `out` is cleared on entry and again on failure, so a failed parse never leaves some of the
// records. *tooMany is reported on both paths.
bool ParseMarkups(const std::string& utf8, std::vector<MarkupRecord>& out, std::wstring& error, size_t most,
                  bool* tooMany) {
  out.clear();
  Parser parser(utf8, most);
  bool ok = parser.Parse(out);
  if (tooMany) *tooMany = parser.tooMany;
  if (ok) return true;
  out.clear();
  error = parser.error;
  return false;
}

// Writes the exact shape Parse reads: version 1, the keys in kKeys order, and ids as quoted
// decimals. With no markups the list is written as "[]".
std::string WriteMarkups(const std::vector<MarkupRecord>& markups) {
  std::string out = "{\n  \"version\": 1,\n  \"markups\": [";
  for (size_t i = 0; i < markups.size(); ++i) {
    const MarkupRecord& m = markups[i];
    out += i ? ",\n    {" : "\n    {";
    out += "\"id\": \"" + std::to_string(m.id) + "\", \"name\": ";
    WriteString(out, m.name);
    out += ", \"text\": ";
    WriteString(out, m.text);
    out += ", \"position\": [";
    for (int c = 0; c < 3; ++c) {
      if (c) out += ", ";
      WriteNumber(out, m.position[size_t(c)]);
    }
    out += "], \"attached\": ";
    out += m.attached ? "true}" : "false}";
  }
  out += markups.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}
