// The text of a plug-ins folder's "$plugin$.cfg": forming it from what is
// disabled, and the two look-ups that the probe and the file-type
// registration make in it. Plain text work with no system calls, so that it
// can be fuzzed natively; plugins/plugin_config.h does the files and the
// conversions.
//
// The look-ups are plain substring searches over the whole text, not a parse:
// a damaged file (binary bytes, overlong lines, unknown sections) is searched
// like any other, and what can be found in it still counts.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Names in the file are ANSI and at most this many bytes (with the terminator).
constexpr size_t kConfigNameBytes = 260;
// A file larger than this is read only this far: a sound file of a thousand
// plug-ins and five thousand file types is around 2 MB.
constexpr size_t kMaxConfigBytes = 16u << 20;

// What the file lists, already converted to ANSI.
struct DisabledEntries {
  struct FileType {
    std::string name;  // type name, for the reader of the file only
    std::string guid;  // braced GUID text, 38 characters
  };
  std::vector<std::string> plugins;  // file names, in record-store order
  std::vector<FileType> fileTypes;   // by plug-in, then registration order
};

// The file's content in text mode (CR LF line ends); empty when nothing is
// disabled (the file is then deleted, not written).
std::string FormatConfigText(const DisabledEntries& entries);

// The plug-in is disabled when its ANSI file name occurs anywhere in the text
// (exact, case-sensitive): also inside a comment or a longer file name.
bool ConfigNamesPlugin(std::string_view text, std::string_view ansiFileName);
// The file type is disabled when its GUID text occurs and "enable=0" follows
// it before the next "{" (or with no "{" after it at all). Any occurrence
// will do; the first is the file's own entry unless a plug-in's file name
// holds the GUID text.
bool ConfigDisablesFileType(std::string_view text, std::string_view guidText);
