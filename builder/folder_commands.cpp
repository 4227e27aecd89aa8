#include "builder/folder_commands.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/log.h"
#include "app/progress.h"
#include "app/run_outcome.h"
#include "builder/file_jobs.h"
#include "common/compressed_file.h"
#include "common/files.h"
#include "common/tree_walk.h"

namespace {
// One file, on a worker thread. A failure leaves the file as it was (the
// codec logs why).
void ProcessFile(const WalkedFile& file, FolderMode mode, std::atomic<uint64_t>* done) {
  if (mode == FolderMode::kCompress) {
    // Kept as a stream even when longer than the file: extract must find a
    // stream in every file of a compressed tree.
    CompressFile(file.path.c_str(), file.path.c_str(), CompressMode::kAlwaysStream, nullptr, done);
  } else {
    // Any file is tried: one that is not a stream is left alone.
    RestoreFile(file.path.c_str(), done);
  }
}
}  // namespace

void ProcessFolder(const wchar_t* folder, FolderMode mode, unsigned threads) {
  bool compress = mode == FolderMode::kCompress;
  // An empty value would walk the root of the current drive.
  if (!folder || !*folder) {
    NoteRunFailure(kRunUsageError);
    ShowMessage(L"Folder unspecified",
                compress ? L"Usage is: \"tessary.exe compress -f _folder_to_compress_\""
                         : L"Usage is: \"tessary.exe extract -f _folder_to_extract_\"",
                MB_OK | MB_ICONERROR);
    return;
  }
  SetProgressStatus(compress ? L"Compressing files" : L"Extracting files");
  SetProgressDetail(L"");
  SetProgressPosition(0);

  // Folders beginning with "." are left alone; links are never followed (a
  // link to "." would hand the same files over again and again).
  std::vector<WalkedFile> files;
  WalkFiles(folder, true, &files,
            [](const std::wstring& link) { LogLineW(L"; \"%s\" is a link; not followed\n", link.c_str()); });
  uint64_t total = 0;
  for (const WalkedFile& f : files) total += f.size;

  // Largest first, so that no core is left with one big file at the end.
  std::stable_sort(files.begin(), files.end(),
                   [](const WalkedFile& a, const WalkedFile& b) { return a.size > b.size; });

  std::atomic<uint64_t> done{0};
  size_t shown = (size_t)-1;
  RunFileJobs(
      files.size(),
      [&](size_t i) { ProcessFile(files[i], mode, &done); },
      [&](const FileJobsState& state) {
        if (state.started > 0 && state.lastStarted != shown) {
          shown = state.lastStarted;
          SetProgressDetail(files[shown].relative.c_str());
        }
        // Bytes read so far, inside files too, so one big file moves the bar.
        if (total > 0) SetProgressPosition((int)(std::min(done.load(), total) * 100 / total));
        return true;
      },
      threads);
}
