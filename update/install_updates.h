// Installing what the update run staged: per product a check that every file
// can be replaced, then the install script and the files with saved copies
// and a journal, and the post-install batch file. An installation that
// cannot finish is marked pending and finished by a later run. Main thread.
#pragma once
#include <string>

// In the plug-ins path while a product's staged update waits to be installed.
constexpr wchar_t kPendingMarkerName[] = L"$changes$.$p$";

enum class InstallMode { kInstall, kPostpone, kFinalize };

// Every product in discovery order. `commandLine` is the run's, handed on
// when the program must restart itself as administrator.
void InstallUpdates(InstallMode mode, const std::wstring& commandLine);

// The staged script, then the staged files, then the batch file. Problems go
// to `problems` (empty when everything was installed).
// With `staged`, only the files of that set are installed, the script only
// when it is one of them.
void InstallStagedProduct(std::wstring& problems, const std::wstring& stagingFolder, const std::wstring& productFolder,
                          class InstallJournal* journal, const std::wstring& backupFolder,
                          const class StagedSet* staged = nullptr);

// The install journal of the current product (empty without one).
std::wstring RollbackJournalPath();
