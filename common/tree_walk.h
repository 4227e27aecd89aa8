// Folder listings and tree walks that never follow a link. A junction or a
// symbolic link to a folder (a reparse point) is reported as such and never
// entered, so that no walk that deletes, compresses, restores, scans or
// copies reaches outside its tree or meets the same files twice. Safe on any
// thread; no Win32 state is kept between calls.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FolderItem {
  std::wstring name;
  DWORD attributes = 0;
  uint64_t size = 0;
  bool IsLink() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
  // A folder that may be entered: a link to a folder is not one.
  bool IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !IsLink(); }
  bool IsFile() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !IsLink(); }
};

enum class ListOrder {
  kAsListed,
  // Case-blind ordinal order, as NTFS lists a folder: results that are
  // written out (manifests) then do not depend on the file system.
  kByName,
};

// The folder's items except "." and "..". False (and no items) when the
// folder cannot be listed.
bool ListFolder(const std::wstring& folder, std::vector<FolderItem>* items, ListOrder order = ListOrder::kAsListed);

struct WalkedFile {
  std::wstring path;      // full path
  std::wstring relative;  // below the walked folder, backslashes
  uint64_t size = 0;
  DWORD attributes = 0;
};

// Every file of the tree, depth first. Sub-folders whose names begin with "."
// are left alone when `skipDotFolders` is set. Links (to folders or files
// marked as reparse points) are never entered nor listed: each is passed to
// `onLink` (may be empty) with its full path, so the caller can say so.
void WalkFiles(const std::wstring& folder, bool skipDotFolders, std::vector<WalkedFile>* files,
               const std::function<void(const std::wstring& path)>& onLink = {});

// Removes a folder with everything in it. A link inside is removed as a link;
// what it points to is never touched. Read-only files are made writable
// first. True when the folder is gone afterwards.
bool RemoveFolderTree(const std::wstring& folder);
