// The version-block walker over arbitrary bytes: lengths and texts read from
// the block must never lead outside it.
// fuzz-sources: plugins/version_block.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "plugins/version_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that the sanitizer sees any read past the end.
  std::vector<uint8_t> block(data, data + size);
  VersionBlockTexts texts;
  bool ok = WalkVersionBlock(block.data(), block.size(), u"FileVersion", texts);
  if (!ok && (texts.hasText || texts.hasMinApi || texts.hasMaxApi || !texts.text.empty())) abort();
  // Cleaned values hold no control characters and no commas.
  for (char16_t c : texts.text)
    if (c < 32 || c == u',') abort();
  WalkVersionBlock(block.data(), block.size(), nullptr, texts);
  return 0;
}
