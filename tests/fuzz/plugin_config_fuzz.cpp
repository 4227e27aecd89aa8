// The "$plugin$.cfg" look-ups over arbitrary bytes: never a read outside the
// text, and a file formed from entries taken out of the input finds every
// one of those entries disabled again.
// fuzz-sources: plugins/config_text.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugins/config_text.h"

namespace {

// The pieces of the input between 0x1F bytes; 38 bytes of a piece stand in
// for a GUID text.
std::string_view Piece(std::string_view input, size_t& at) {
  size_t end = input.find('\x1f', at);
  std::string_view piece = input.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  at = end == std::string_view::npos ? input.size() : end + 1;
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The input as a damaged file: look up names and GUIDs taken from it.
  DisabledEntries entries;
  for (size_t at = 0, n = 0; at < text.size() && n < 8; ++n) {
    std::string_view piece = Piece(text, at);
    ConfigNamesPlugin(text, piece);
    ConfigDisablesFileType(text, piece);
    // File names never hold NUL, CR or LF; a GUID text is 38 characters
    // without NUL, "{" or "enable=0" inside (GuidToText makes nothing else).
    std::string name(piece.substr(0, kConfigNameBytes - 1));
    if (!name.empty() && name.find_first_of(std::string("\0\r\n", 3)) == std::string::npos) {
      if (n % 2 == 0) {
        entries.plugins.push_back(name);
      } else if (name.size() >= 38) {
        std::string guid = "{" + name.substr(0, 36) + "}";
        if (guid.find('\0') == std::string::npos && guid.find('{', 1) == std::string::npos &&
            guid.find("enable=0") == std::string::npos)
          entries.fileTypes.push_back({name, guid});
      }
    }
  }
  const std::string formed = FormatConfigText(entries);
  if (formed.empty() != (entries.plugins.empty() && entries.fileTypes.empty())) abort();
  for (const std::string& name : entries.plugins)
    if (!ConfigNamesPlugin(formed, name)) abort();
  for (const auto& type : entries.fileTypes)
    if (!ConfigDisablesFileType(formed, type.guid)) abort();
  return 0;
}
