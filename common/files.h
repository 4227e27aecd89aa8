// File and folder tests, folder creation and pruning, COM server registration.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

bool PathExists(const wchar_t* path);
// True when the path can be listed and its first match is a folder.
bool FolderExists(const wchar_t* path);
// Creates one folder (not its parents). True when created or already a
// folder; otherwise (a file holds the name, or the creation failed) logs
// "Folder \"%s\" not created" and the reason.
bool CreateFolder(const wchar_t* path);
// Removes every folder of the tree that holds no file at any depth, deepest
// first. Sub-folders beginning with "." are neither inspected nor counted.
// True when the given folder itself was empty (and so removed).
bool RemoveEmptyFolderTree(const wchar_t* folder);

// Runs regsvr32 -s [-u] on the path and waits up to 60 s. Returns the wait's
// result (WAIT_OBJECT_0 when it ended), or WAIT_FAILED when it could not start.
unsigned long RegisterComServer(const wchar_t* path, bool registerIt);
unsigned long RegisterComServer(const char* path, bool registerIt);

// The full path with "." and ".." resolved, without asking the file system;
// empty when none can be formed.
std::wstring FullPath(const std::wstring& path);
// Case-blind equality of two full paths.
bool SamePath(const std::wstring& a, const std::wstring& b);
// The full path in upper case: the one key of the paths that name one file.
std::wstring PathKey(const std::wstring& path);
// True when `path`, once "." and ".." are resolved, lies inside `folder`
// (`orSame`: or is the folder itself) and nothing between the two (the path
// included, when it exists) is a link: a link's name says nothing of where
// its target lies. The folder itself may be a link.
bool IsInsideFolder(const std::wstring& path, const std::wstring& folder, bool orSame = false);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const wchar_t* path, std::string& content);
// Writes content to a temporary name beside `path` and then replaces `path`,
// so a failed write never leaves a truncated file behind. Safe on any thread.
// The file keeps its attributes; a read-only file is left as it was (logged).
bool ReplaceFileContent(const wchar_t* path, const void* data, size_t size);

// New content for a file, written under a temporary name of its own beside
// it and moved over it by Commit, so the file is always either whole old or
// whole new content. The target keeps its attributes (hidden, system ...); a
// read-only target counts as one that cannot be written: Create logs that
// and fails. Dropped without Commit, the temporary file is deleted. One
// object per thread; non-copyable.
class ReplacementFile {
public:
  ReplacementFile() = default;
  ~ReplacementFile() { Discard(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  bool Create(const wchar_t* target);
  bool Write(const void* data, size_t size);
  uint64_t Written() const { return written_; }
  // Closes the temporary file and moves it over the target. False leaves the
  // target as it was and the temporary file deleted.
  bool Commit();
  void Discard();

private:
  std::wstring target_, temp_;
  void* file_ = nullptr;  // HANDLE; INVALID_HANDLE_VALUE-free: null when closed
  unsigned long attributes_ = 0;
  uint64_t written_ = 0;
};
