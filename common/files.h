// File and folder tests, folder creation and pruning, COM server registration.
#pragma once
#include <string>

bool PathExists(const wchar_t* path);
// True when the path can be listed and its first match is a folder.
bool FolderExists(const wchar_t* path);
// Creates one folder (not its parents). True when created or already there;
// otherwise logs "Folder \"%s\" not created".
bool CreateFolder(const wchar_t* path);
// Removes every folder of the tree that holds no file at any depth, deepest
// first. Sub-folders beginning with "." are neither inspected nor counted.
// True when the given folder itself was empty (and so removed).
bool RemoveEmptyFolderTree(const wchar_t* folder);

// Runs regsvr32 -s [-u] on the path and waits up to 60 s. Returns the wait's
// result (WAIT_OBJECT_0 when it ended), or WAIT_FAILED when it could not start.
unsigned long RegisterComServer(const wchar_t* path, bool registerIt);
unsigned long RegisterComServer(const char* path, bool registerIt);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const wchar_t* path, std::string& content);
// Writes content to a temporary name beside `path` and then replaces `path`,
// so a failed write never leaves a truncated file behind. Safe on any thread.
bool ReplaceFileContent(const wchar_t* path, const void* data, size_t size);
