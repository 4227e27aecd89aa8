// The language-resource parser over arbitrary bytes: never a read outside
// the resource, and what it returns is consistent.
// fuzz-sources: plugins/api/language.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugins/api/language.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that the sanitizer sees any read past the end.
  std::vector<uint8_t> resource(data, data + size);
  LanguageParse parse;
  bool ok = ParseLanguageResource(resource.data(), resource.size(), parse);
  if (ok != (parse.error == nullptr)) abort();
  if (!ok) {
    static const char* const kErrors[] = {"'=' - expected ", "'\"' - expected ", "unexpected end of line"};
    bool known = false;
    for (const char* e : kErrors) known |= strcmp(parse.error, e) == 0;
    if (!known || parse.errorLine < 1) abort();
  }
  for (const auto& entry : parse.entries) {
    if (entry.first == 0) abort();  // a number starts with 1 to 9
    // Texts hold no line break except the CR LF of an escaped "n".
    const std::u16string& text = entry.second;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) abort();
      if (text[i] == u'\r' && (i + 1 >= text.size() || text[i + 1] != u'\n')) abort();
    }
  }
  return 0;
}
