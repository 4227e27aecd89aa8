// fuzz-sources: viewer/scene_io/markups.cpp viewer/scene_io/utf8.cpp
// The markups parser on arbitrary bytes: no crash, leak or out-of-bounds
// read; and what it accepts writes back to a text that parses to the same
// records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "viewer/scene_io/markups.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<MarkupRecord> first, second;
  std::wstring error;
  if (!ParseMarkups(std::string(reinterpret_cast<const char*>(data), size), first, error)) {
    if (error.empty() || !first.empty()) abort();
    return 0;
  }
  std::string written = WriteMarkups(first);
  if (!ParseMarkups(written, second, error) || second.size() != first.size()) abort();
  for (size_t i = 0; i < first.size(); ++i) {
    const MarkupRecord &a = first[i], &b = second[i];
    if (a.id != b.id || a.name != b.name || a.text != b.text || a.position != b.position || a.attached != b.attached)
      abort();
  }
  if (WriteMarkups(second) != written) abort();
  return 0;
}
