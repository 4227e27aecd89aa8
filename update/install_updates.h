// Installing what the update run staged: per product a check that every file
// can be replaced, then the install script and the files with saved copies
// and a journal, and the post-install batch file. An installation that
// cannot finish is marked pending and finished by a later run. Main thread.
#pragma once
#include <string>

enum class InstallMode { kInstall, kPostpone, kFinalize };

// Every product in discovery order. `commandLine` is the run's, handed on
// when the program must restart itself as administrator.
void InstallUpdates(InstallMode mode, const std::wstring& commandLine);

// The staged script, then the staged files, then the batch file. Problems go
// to `problems` (empty when everything was installed).
void InstallStagedProduct(std::wstring& problems, const std::wstring& stagingFolder, const std::wstring& productFolder,
                          class InstallJournal* journal, const std::wstring& backupFolder);

// The install journal of the current product (empty without one).
std::wstring RollbackJournalPath();
