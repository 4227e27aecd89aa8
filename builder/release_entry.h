// The update site builder's record of one scanned release file or folder, and
// of one release message. Built by the release scan, completed by the plug-in
// description, read by the manifest writer. Main thread only, except csize,
// which a compression worker fills for the entry it was handed.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/wstring.h"

enum class EntryKind : uint8_t {
  kFolder = 0,
  kFile = 1,
  kPlugin = 2,  // name ends in ".w5p" (any case)
  kModule = 3,  // a plug-in that describes itself as a module
};

enum class EntryStatus : uint8_t {
  kUnchanged = 0,
  kChanged = 1,  // the baseline copy was read and its CRC-32 differs
  kNew = 2,      // no readable baseline copy
};

struct ReleaseEntry {
  ReleaseEntry() = default;
  ReleaseEntry(const ReleaseEntry&) = delete;
  ReleaseEntry& operator=(const ReleaseEntry&) = delete;

  bool IsFolder() const { return kind == EntryKind::kFolder; }
  bool IsPlugin() const { return kind == EntryKind::kPlugin || kind == EntryKind::kModule; }

  WString name;
  WString path;      // relative to the product's "updated" folder, parts joined by "/"
  WString version;   // unset: no version attribute
  WString requires;  // plug-ins and modules only; unset: none reported
  uint32_t crc = 0;
  uint32_t size = 0;   // low 32 bits of the file size
  uint32_t csize = 0;  // size of the compressed copy once written
  std::string sha256;  // hex SHA-256 of the file, on signed sites only (a worker fills it)
  EntryKind kind = EntryKind::kFile;
  EntryStatus status = EntryStatus::kUnchanged;
  bool hidden = false;   // listed only inside the plug-in that depends on it
  bool root = false;     // a dependency in the product's top folder
  bool refused = false;  // a value the manifest cannot carry; left out everywhere
  std::vector<std::unique_ptr<ReleaseEntry>> children;  // a folder's contents, in listing order
  // A plug-in's dependency files: entries owned elsewhere in the same tree.
  std::vector<ReleaseEntry*> dependencies;
};

using EntryList = std::vector<std::unique_ptr<ReleaseEntry>>;

struct ReleaseMessage {
  int32_t id = 0;
  std::wstring text;  // lines joined by "\n"
};
