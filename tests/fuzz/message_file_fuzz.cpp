// The message-file parser over arbitrary bytes: never a read outside the
// text, and every message it returns is made of the text's own lines.
// fuzz-sources: builder/message_file.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "builder/message_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that the sanitizer sees any read past the end.
  std::vector<char> text(data, data + size);
  std::vector<ParsedMessage> messages = ParseMessageText(text.data(), text.size());
  size_t total = 0;
  for (const ParsedMessage& m : messages) {
    if (m.id < 0) abort();
    total += m.text.size();
  }
  // Messages are made of the text's own bytes (line breaks become one "\n").
  if (total > size) abort();
  return 0;
}
