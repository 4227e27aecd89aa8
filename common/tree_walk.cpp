/*
 * Lists one folder with FindFirstFileW and builds a recursive file walk and a recursive delete on
 * that listing. Walk carries both the full path and the path below the root, and hands reparse
 * points to onLink instead of entering them. RemoveFolderTree empties a folder item by item,
 * removing links as entries rather than trees, and then removes the folder itself. Both first
 * strip trailing separators.
 */
#include "common/tree_walk.h"

#include <algorithm>

#include "common/handles.h"
#include "common/paths.h"
#include "common/text_case.h"

bool ListFolder(const std::wstring& folder, std::vector<FolderItem>* items, ListOrder order) {
  items->clear();
  std::wstring pattern = JoinPath(folder, L"*");
  WIN32_FIND_DATAW data;
  FindHandle find(FindFirstFileW(pattern.c_str(), &data));
  if (!find) return false;
  do {
    if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
    FolderItem item;
    item.name = data.cFileName;
    item.attributes = data.dwFileAttributes;
    item.size = ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    items->push_back(std::move(item));
  } while (FindNextFileW(find.get(), &data));
  // stable_sort keeps the listed order among names that compare equal without case.
  if (order == ListOrder::kByName)
    std::stable_sort(items->begin(), items->end(), [](const FolderItem& a, const FolderItem& b) {
      return CompareFileNames(a.name, b.name) < 0;
    });
  return true;
}

namespace {
void Walk(const std::wstring& folder, const std::wstring& relative, bool skipDotFolders,
          std::vector<WalkedFile>* files, const std::function<void(const std::wstring&)>& onLink) {
  std::vector<FolderItem> items;
  // A sub-folder that cannot be listed yields no items and is passed over without any report.
  ListFolder(folder, &items);
  for (const FolderItem& item : items) {
    std::wstring path = JoinPath(folder, item.name);
    // relative starts empty, so top-level items get their bare name and deeper ones get
    // "sub\name".
    std::wstring below = JoinPath(relative, item.name);
    if (item.IsLink()) {
      if (onLink) onLink(path);
    } else if (item.IsFolder()) {
      // Only folders are skipped for a leading dot; files such as ".x" are still collected.
      if (!(skipDotFolders && item.name[0] == L'.')) Walk(path, below, skipDotFolders, files, onLink);
    } else {
      files->push_back(WalkedFile{path, below, item.size, item.attributes});
    }
  }
}

std::wstring WithoutTrailingSlash(std::wstring folder) {
  // Strips every trailing separator except one right after a drive colon: "C:\" stays as it is,
  // while "C:\x\" becomes "C:\x".
  while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/') && folder[folder.size() - 2] != L':')
    folder.pop_back();
  return folder;
}
}  // namespace

void WalkFiles(const std::wstring& folder, bool skipDotFolders, std::vector<WalkedFile>* files,
               const std::function<void(const std::wstring&)>& onLink) {
  files->clear();
  Walk(WithoutTrailingSlash(folder), L"", skipDotFolders, files, onLink);
}

bool RemoveFolderTree(const std::wstring& given) {
  std::wstring folder = WithoutTrailingSlash(given);
  DWORD self = GetFileAttributesW(folder.c_str());
  // A folder that does not exist already counts as removed.
  if (self == INVALID_FILE_ATTRIBUTES) return true;
  // A link given as the folder itself goes as a link.
  if (!(self & FILE_ATTRIBUTE_REPARSE_POINT)) {
    std::vector<FolderItem> items;
    ListFolder(folder, &items);
    for (const FolderItem& item : items) {
      std::wstring path = JoinPath(folder, item.name);
      // DeleteFileW and RemoveDirectoryW refuse read-only items, so the flag is cleared first.
      if (item.attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), item.attributes & ~FILE_ATTRIBUTE_READONLY);
      if (item.IsFolder()) {
        RemoveFolderTree(path);
      } else if (item.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A link to a folder: only the link goes. Some systems remove such a
        // link only as a file.
        if (!RemoveDirectoryW(path.c_str())) DeleteFileW(path.c_str());
      } else {
        DeleteFileW(path.c_str());
      }
    }
  }
  if (self & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(folder.c_str(), self & ~FILE_ATTRIBUTE_READONLY);
  // This fails while anything is left inside, for example an item that could not be deleted. For a
  // link given as the folder, DeleteFileW is the fallback.
  if (!RemoveDirectoryW(folder.c_str()) && (self & FILE_ATTRIBUTE_REPARSE_POINT)) DeleteFileW(folder.c_str());
  // Success is judged by whether the folder still exists, not by the results of the calls above.
  return GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
}
