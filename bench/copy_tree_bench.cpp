// The baseline of the installation benchmark (bench/install.sh): the same
// staged tree copied file by file with CopyFileW under Wine, folders made as
// met, nothing flushed. What is left between this and an installation is the
// installation's own work, not Wine's cost per file.
//   bench_copy_tree SOURCE TARGET  ->  "<seconds> s, <files> files"
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/tree_walk.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bench_copy_tree SOURCE TARGET\n");
    return 2;
  }
  double start = Now();
  std::vector<std::pair<std::wstring, std::wstring>> folders{{argv[1], argv[2]}};
  unsigned files = 0;
  while (!folders.empty()) {
    std::pair<std::wstring, std::wstring> folder = folders.back();
    folders.pop_back();
    CreateDirectoryW(folder.second.c_str(), nullptr);
    std::vector<FolderItem> items;
    ListFolder(folder.first, &items);
    for (const FolderItem& item : items) {
      std::wstring from = folder.first + L"\\" + item.name, to = folder.second + L"\\" + item.name;
      if (item.IsFolder()) {
        folders.push_back({from, to});
      } else if (item.IsFile()) {
        if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
          fprintf(stderr, "copy failed: %ls (%lu)\n", from.c_str(), GetLastError());
          return 1;
        }
        ++files;
      }
    }
  }
  printf("%.2f s, %u files\n", Now() - start, files);
  return 0;
}
