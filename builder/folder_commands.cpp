#include "builder/folder_commands.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/progress.h"
#include "builder/file_jobs.h"
#include "common/compressed_file.h"
#include "common/files.h"

namespace {
struct FolderFile {
  std::wstring path;
  size_t relative = 0;  // where the path below the folder begins
  uint64_t size = 0;
};

// Depth first in listing order; sub-folders beginning with "." (and so "."
// and "..") are left alone with everything in them.
void Walk(const std::wstring& folder, size_t baseLength, std::vector<FolderFile>& files) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((folder + L"*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring path = folder + fd.cFileName;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (fd.cFileName[0] != L'.') Walk(path + L"\\", baseLength, files);
    } else {
      files.push_back(FolderFile{path, baseLength, ((uint64_t)fd.nFileSizeHigh << 32) | fd.nFileSizeLow});
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

// One file, on a worker thread: read whole, transform, replace. False leaves
// the file as it was.
bool ProcessFile(const FolderFile& file, FolderMode mode) {
  std::string out;
  try {
    std::string in;
    if (!ReadWholeFile(file.path.c_str(), in)) return false;
    if (mode == FolderMode::kCompress) {
      // Kept even when longer than the file: extract must find a stream in
      // every file of a compressed tree.
      if (!CompressStream(in.data(), in.size(), CompressBound(in.size()), out)) return false;
    } else {
      // Any file is tried: one that is not a stream fails at its first bytes.
      if (DecompressStream(in.data(), in.size(), GuessRestoreCapacity(in.data(), in.size()), kDefaultRestoreLimit, out) !=
          RestoreResult::kRestored)
        return false;
    }
  } catch (...) {  // memory ran short while reading
    return false;
  }
  return ReplaceFileContent(file.path.c_str(), out.data(), out.size());
}
}  // namespace

void ProcessFolder(const wchar_t* folder, FolderMode mode, unsigned threads) {
  bool compress = mode == FolderMode::kCompress;
  // An empty value would walk the root of the current drive.
  if (!folder || !*folder) {
    MessageBoxW(nullptr,
                compress ? L"Usage is: \"tessary.exe compress -f _folder_to_compress_\""
                         : L"Usage is: \"tessary.exe extract -f _folder_to_extract_\"",
                L"Folder unspecified", MB_OK | MB_ICONERROR);
    return;
  }
  SetProgressStatus(compress ? L"Compressing files" : L"Extracting files");
  SetProgressDetail(L"");
  SetProgressPosition(0);

  std::wstring base(folder);
  if (base.back() != L'\\') base += L'\\';
  std::vector<FolderFile> files;
  Walk(base, base.size(), files);
  uint64_t total = 0;
  for (const FolderFile& f : files) total += f.size;

  // Largest first, so that no core is left with one big file at the end.
  std::stable_sort(files.begin(), files.end(),
                   [](const FolderFile& a, const FolderFile& b) { return a.size > b.size; });

  std::atomic<uint64_t> done{0};
  size_t shown = (size_t)-1;
  RunFileJobs(
      files.size(),
      [&](size_t i) {
        ProcessFile(files[i], mode);  // failures are silent: the file stays as it was
        done.fetch_add(files[i].size);
      },
      [&](const FileJobsState& state) {
        if (state.started > 0 && state.lastStarted != shown) {
          shown = state.lastStarted;
          SetProgressDetail(files[shown].path.c_str() + files[shown].relative);
        }
        if (total > 0) SetProgressPosition((int)(done.load() * 100 / total));
        return true;
      },
      threads);
}
