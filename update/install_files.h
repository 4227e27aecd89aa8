// Installing single files and folder trees with saved copies and journal
// entries, and running batch files. Shared by the installation and by the
// install-script commands. Main thread only.
//
// Every change goes in this order, so that a crash at any instant leaves
// something a rollback or a retry can finish: the saved copy is complete
// under its own name, then the journal entry is on disk, then the target is
// replaced in one step (new content under a temporary name beside it, then a
// rename), so a target always holds either its old or its new bytes.
#pragma once
#include <windows.h>

#include <string>

class InstallJournal;
class StagedSet;

// The name beside a file under which its new content is written before the
// rename. Always the same for one file, so that a retry or a rollback after a
// crash replaces a left-over one instead of leaving it behind.
std::wstring PendingName(const std::wstring& path);

// Copies `source` over `target` in one step. ERROR_SUCCESS or the error.
DWORD CopyFileAtomically(const std::wstring& source, const std::wstring& target);
// Writes `size` bytes as the whole content of `target`, in one step.
DWORD WriteFileAtomically(const std::wstring& target, const void* data, size_t size);
// Saves `file` to `savedCopy` (a hard link where the volume allows and the
// file has no other name, else a copy), replacing whatever is there. Targets
// must then only ever be replaced, never written in place.
DWORD SaveCopy(const std::wstring& file, const std::wstring& savedCopy);
// Saves the old bytes of `file` before a change, at `proposed` or where the
// journal says (never on the journal itself, never on another file's copy).
// A copy that this installation already saved of `file` is kept: it holds
// the bytes from before the installation. *saved is the path used.
DWORD SaveOldBytes(const InstallJournal* journal, const std::wstring& file, const std::wstring& proposed,
                   std::wstring* saved);

// Adds "path - error text\r\n" to the problem list.
void AddProblem(std::wstring& problems, const std::wstring& path, DWORD error);

// Installs one file (a COM server is unregistered before and registered after).
// A failure adds a line to `problems` and leaves the target as it was.
bool InstallFile(std::wstring& problems, const std::wstring& source, const std::wstring& target,
                 InstallJournal* journal, const std::wstring& backupPath, bool isComServer, bool deleteSource);

// Installs every file of a staged tree into `targetFolder` (sources deleted as
// they are installed, except files named exactly "tessary.csc"), or with
// `checkOnly` only tests that every target that exists can be opened for
// writing and, given `backupFolder`, that the journal can name every change. Folders beginning with "." are skipped; links are never followed.
// With `staged`, only the files of that set are taken, each checked against
// it as it is copied (one that is not the staged file is a problem); any
// other file is left where it is, and logged.
// Files go in bounded batches, each flushed once (see install_files.cpp);
// the order above holds for every file of a batch.
void InstallFolder(std::wstring& problems, const std::wstring& sourceFolder, const std::wstring& targetFolder,
                   InstallJournal* journal, const std::wstring& backupFolder, bool checkOnly,
                   const StagedSet* staged = nullptr);

// Runs a command line in a new console with its output in "batout.$$$" of
// the current folder; waits up to `timeoutMs` (INFINITE to the end, 0 not at
// all) and hands the output to the Log tab and the log.
void RunBatch(const std::wstring& commandLine, DWORD timeoutMs);

// Deletes a folder with everything in it; links inside go as links.
void DeleteFolderTree(const std::wstring& folder);

// Creates the folders of a path up to its last backslash (a path ending in a
// backslash creates the folder itself), parents first.
void EnsureParentFolders(const std::wstring& path);
