// The staged set of a product: every file an update check staged and
// checked, with its size and CRC-32 (and SHA-256 from a signed site), kept
// beside the install journals in the backup root. A staging folder lies
// where a user may write; the installation takes from it only the files of
// this set, each checked again as it is copied, and leaves anything else
// there alone. Main thread only.
#pragma once
#include <cstdint>
#include <windows.h>

#include <map>
#include <set>
#include <string>

#include "common/site_crypto.h"

struct StagedFile {
  uint64_t size = 0;
  uint32_t crc = 0;
  bool hasSha256 = false;
  Sha256Digest sha256;
};

class StagedSet {
public:
  // `relative`: the path below the staging folder, "\" between names. A
  // second entry of the same name (in any case) replaces the first.
  void Add(const std::wstring& relative, const StagedFile& file);
  const StagedFile* Find(const std::wstring& relative) const;
  // Whether a file of the set lies below this folder (a path as above).
  bool HasFolder(const std::wstring& relative) const;
  bool Has(const std::wstring& relative) const { return Find(relative) != nullptr; }
  size_t Size() const { return files_.size(); }
  // Every entry of `earlier` whose name this set does not hold.
  void AddMissing(const StagedSet& earlier);

  // The text form: a first line "TessaryStagedSet 1", then per file
  // "<size> <CRC-32> <SHA-256 or -> <path>", UTF-8, each line ending in LF.
  std::string Text() const;
  // False for a text that is not a whole staged set (it is then empty).
  bool Parse(const std::string& text);

private:
  struct Entry {
    std::wstring name;
    StagedFile file;
  };
  std::map<std::wstring, Entry> files_;  // by upper-case path
  std::set<std::wstring> folders_;        // every folder above a file, upper case
};

// Whether the file's content is the staged file's (size, CRC-32 and, where
// the set has it, SHA-256), read from `file` (a handle open for reading, from
// its start). ERROR_SUCCESS, ERROR_INVALID_DATA, or the read's error.
DWORD CheckStagedContent(HANDLE file, const StagedFile& expected);
// The same for the file at `path`, opened for reading here; an open that
// fails gives its error.
DWORD CheckStagedFile(const wchar_t* path, const StagedFile& expected);

// Where the staged set of a staging folder is kept: the program's folder's
// "rollback\" + the staging folder's name + ".staged"; the set of a merged
// staging folder waits beside it (+ ".merged") until that folder is swapped in.
std::wstring StagedSetPath(const std::wstring& staging);
std::wstring MergedStagedSetPath(const std::wstring& staging);

// False when there is no readable, whole set (at most 64 MB).
bool ReadStagedSet(const std::wstring& path, StagedSet* set);
// Written in one step (a new name, then a rename), its folder made as needed.
bool WriteStagedSet(const std::wstring& path, const StagedSet& set);
