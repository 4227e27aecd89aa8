/*
 * Turns free-form signal and slot signature text into one canonical string, and splits that
 * canonical form back into its argument types. NormalizeSignature trims the text, checks the name,
 * splits the argument list at commas outside template brackets and hands each part to
 * NormalizeType, which keeps a blank only between two word characters. SignatureArguments splits
 * at the same top-level commas but checks nothing, so it expects output of NormalizeSignature.
 */
#include "viewer/toolkit/signature.h"

namespace toolkit {
namespace {

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsTypePunctuation(char c) { return c == '*' || c == '&' || c == '<' || c == '>' || c == ':' || c == ','; }

// One argument type in canonical form; nothing when it is empty or holds
// anything but words and type punctuation.
std::optional<std::string> NormalizeType(std::string_view text) {
  std::string out;
  bool blankPending = false;
  for (char c : text) {
    if (IsBlank(c)) {
      blankPending = true;
      continue;
    }
    if (!IsWordChar(c) && !IsTypePunctuation(c)) return std::nullopt;
    // A blank matters only where it separates two words.
    if (blankPending && !out.empty() && IsWordChar(out.back()) && IsWordChar(c)) out += ' ';
    blankPending = false;
    out += c;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> NormalizeSignature(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  text = text.substr(begin, end - begin);

  size_t open = text.find('(');
  if (open == std::string_view::npos || text.empty() || text.back() != ')') return std::nullopt;
  std::string_view name = text.substr(0, open);
  while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return std::nullopt;
  for (char c : name)
    if (!IsWordChar(c)) return std::nullopt;

  std::string out(name);
  out += '(';
  // The '(' and the closing ')' are left out, so "f()" gives an empty argument text.
  std::string_view args = text.substr(open + 1, text.size() - open - 2);
  // Split at the commas outside template brackets.
  std::vector<std::string> types;
  int depth = 0;
  size_t start = 0;
  // Running one step past the end with a made-up ',' flushes the last argument through the same
  // path as the others.
  for (size_t i = 0; i <= args.size(); ++i) {
    char c = i < args.size() ? args[i] : ',';
    // Parentheses inside the argument list are refused, so function-pointer types never normalise.
    if (c == '(' || c == ')') return std::nullopt;
    if (c == '<') ++depth;
    if (c == '>' && --depth < 0) return std::nullopt;
    if (c != ',' || depth > 0) continue;
    std::string_view part = args.substr(start, i - start);
    start = i + 1;
    bool allBlank = true;
    for (char p : part) allBlank = allBlank && IsBlank(p);
    // An all-blank text is an empty list only as the whole list; "f(int, )" fails because its
    // blank part goes to NormalizeType.
    if (allBlank && i == args.size() && types.empty()) break;  // "()"
    std::optional<std::string> type = NormalizeType(part);
    if (!type) return std::nullopt;
    types.push_back(*type);
  }
  if (depth != 0) return std::nullopt;
  // "(void)" and "()" give the same canonical form.
  if (types.size() == 1 && types[0] == "void") types.clear();
  for (size_t i = 0; i < types.size(); ++i) {
    if (i) out += ',';
    out += types[i];
  }
  out += ')';
  return out;
}

std::vector<std::string> SignatureArguments(const std::string& normalized) {
  std::vector<std::string> types;
  size_t open = normalized.find('(');
  // A text shorter than "name()" gives no types.
  if (open == std::string::npos || normalized.size() < open + 2) return types;
  std::string_view args(normalized);
  args = args.substr(open + 1, args.size() - open - 2);
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    char c = args[i];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (c == ',' && depth == 0) {
      types.emplace_back(args.substr(start, i - start));
      start = i + 1;
    }
  }
  // An empty list gives no entries rather than one empty string.
  if (!args.empty()) types.emplace_back(args.substr(start));
  return types;
}

}  // namespace toolkit
