// The command words `compress` and `extract`: every file of a folder tree
// turned into its bzip2 stream, or back, in place. Main thread.
#pragma once

enum class FolderMode { kCompress, kExtract };

// The whole command for the -f value `folder` (null or empty: the usage box).
// Files are handled on a small pool of worker threads while this thread keeps
// the progress window alive; a file is replaced only once its new content is
// complete, and every failure leaves it as it was (logged). Links inside the
// tree are never followed.
// `threads` 0 means one per processor (see DefaultFileJobThreads).
void ProcessFolder(const wchar_t* folder, FolderMode mode, unsigned threads = 0);
