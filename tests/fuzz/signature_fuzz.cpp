// Signal and slot signature texts over arbitrary bytes: never a read outside
// the text, and every accepted text has one canonical form that normalising
// again keeps and whose arguments split back into it.
// fuzz-sources: viewer/toolkit/signature.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "viewer/toolkit/signature.h"

namespace {
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> normalized = toolkit::NormalizeSignature(text);
  if (!normalized) return 0;
  const std::string& s = *normalized;
  if (toolkit::NormalizeSignature(s) != normalized) abort();
  // A blank only between two word characters, never two in a row.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != ' ') continue;
    if (i == 0 || i + 1 >= s.size() || !IsWordChar(s[i - 1]) || !IsWordChar(s[i + 1])) abort();
  }
  size_t open = s.find('(');
  if (open == 0 || open == std::string::npos || s.back() != ')') abort();
  std::string joined;
  for (const std::string& type : toolkit::SignatureArguments(s)) {
    if (type.empty()) abort();
    joined += (joined.empty() ? "" : ",") + type;
  }
  if (s.substr(open + 1, s.size() - open - 2) != joined) abort();
  return 0;
}
