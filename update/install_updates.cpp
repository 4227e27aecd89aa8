/*
 * Installs each product's staged update. InstallUpdates walks the products: it finishes the
 * staging swap, reads the staged set and checks that the plug-ins folder can be written. Then it
 * either only writes the pending marker (postpone), or loops over attempts. Each attempt runs
 * InstallFolder once with no journal, then InstallAttempt. InstallAttempt opens or continues the
 * journal under rollback\<stage name>, writes the pending marker and calls InstallStagedProduct,
 * which runs the script, installs the files and runs tessary.bat. The marker and the staged set
 * are deleted only after a whole installation; a failure keeps both for a later run.
 */
#include "update/install_updates.h"

#include <windows.h>

#include "app/folders.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/progress.h"
#include "app/run_outcome.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/wstring.h"
#include "plugins/products.h"
#include "script/script.h"
#include "update/install_files.h"
#include "update/install_journal.h"
#include "update/self_update.h"
#include "update/staged_set.h"
#include "update/update_dialogs.h"
#include "update/update_run.h"

namespace {
// The journal's file name inside a product's backup folder; InstallAttempt, InstallUpdates and
// RollbackJournalPath all join it to the same folder, so each finds the journal the others wrote.
const wchar_t kJournalName[] = L"_creport.txt";

// The staging folder's own name.
std::wstring StageName(const ProductRecord& product) { return StagingFolder(product, std::wstring()); }

// ProgramFolder is joined without adding a separator.
std::wstring BackupRoot() { return std::wstring(ProgramFolder) + L"rollback\\"; }

// Drops one trailing backslash only: "C:\P\" becomes "C:\P", while "C:\P\\" becomes "C:\P\".
std::wstring WithoutBackslash(std::wstring path) {
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

// False both for a missing path and for a plain file.
bool IsFolder(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

enum class Unwritable { kGoOn, kEndInstallation };

// Only a started updater returns kEndInstallation, which makes InstallUpdates stop and leaves the
// remaining products to the elevated run; a refusal, a failed start or kNotPrepared all return
// kGoOn.
Unwritable HandleUnwritableFolder(const ProductRecord& product, const std::wstring& pluginsPath,
                                  const std::wstring& commandLine) {
  if (!IsWindowsVistaOrLater()) {
    std::wstring text = L"You must have write permission for the " + pluginsPath +
                        L" folder.\rPlease ask your Systems Administrator to add you to the " + product.Name.c_str() +
                        L" Users group.";
    ShowError(text.c_str());
    return Unwritable::kGoOn;
  }
  std::wstring question =
      L"You must have write permission for the " + pluginsPath + L" folder.\rWould you like to re-run Tessary as administrator?";
  if (!ConfirmDialog(question)) return Unwritable::kGoOn;
  switch (StartUpdater(nullptr, commandLine.c_str(), true)) {
    case UpdaterStart::kStarted:
      return Unwritable::kEndInstallation;
    case UpdaterStart::kNotStarted:
      LogLine("Failed to run TessaryUpdater.exe\n");
      ShowError(L"Cannot restart Tessary as administrator (failed to execute TessaryUpdater.exe).");
      return Unwritable::kGoOn;
    case UpdaterStart::kNotPrepared:
      break;
  }
  return Unwritable::kGoOn;
}

// One attempt: the journal (new, or the unfinished one continued), the
// pending marker, then the staged script and files.
void InstallAttempt(std::wstring& problems, const std::wstring& staging, const ProductRecord& product,
                    const std::wstring& backupFolder, const std::wstring& marker, const StagedSet& staged) {
  std::wstring journalPath = JoinPath(backupFolder, kJournalName);
  // A retry, a finalize or a restart after a crash goes on with the
  // installation it belongs to: its saved copies hold the bytes from before.
  bool continuing = JournalHasUnfinishedInstallation(journalPath);
  // A fresh installation deletes the previous backup tree, so saved copies left from an earlier,
  // finished installation cannot be mixed with this one's; CreateDirectoryW's result is ignored
  // because the root usually exists already.
  if (!continuing) {
    CreateDirectoryW(BackupRoot().c_str(), nullptr);
    DeleteFolderTree(backupFolder);
    if (!CreateFolder(backupFolder.c_str())) LogLineW(L"!!! backup folder creation error (%s)\n", backupFolder.c_str());
  } else {
    LogLineW(L"Continuing the unfinished installation of \"%s\"\n", journalPath.c_str());
  }
  // From here on files change: a crash must leave the installation marked.
  WriteTextFile(marker.c_str(), "1");
  InstallJournal journal;
  DWORD error = 0;
  // With `continuing` the journal is reopened for appending, so entries from the interrupted
  // attempt stay and its saved copies remain valid.
  if (!journal.Open(journalPath, continuing, &error)) {
    // Without a journal nothing could be undone: nothing is changed.
    LogLineW(L"!!! install journal not created (%s)\n", journalPath.c_str());
    AddProblem(problems, journalPath, error);
    return;
  }
  // What the script may set is recorded first: undoing the installation
  // changes no registry value beyond these.
  if (!continuing && !journal.BeginInstallation(staging, ScriptRegistryValues(staging + L"\\tessary.csc"))) {
    // BeginInstallation can fail without a system error code; ERROR_WRITE_FAULT then stands in so
    // the problem is still recorded and the attempt counts as failed.
    AddProblem(problems, journalPath, GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
    return;
  }
  std::wstring productFolder = WithoutBackslash(product.BaseFolder.c_str());
  InstallStagedProduct(problems, staging, productFolder, &journal, backupFolder, &staged);
  // The end marker is written only when nothing failed; otherwise the journal stays unfinished and
  // the next attempt continues it rather than deleting the backup folder.
  if (problems.empty()) journal.EndInstallation();
}

// Whether the staged script is to run: it is the one of the staged set, as
// staged. One that is not of the set is left alone; one changed since it was
// staged is a problem.
bool StagedScriptIsWhole(const std::wstring& scriptPath, const StagedSet& staged, std::wstring& problems) {
  // No script in the staging folder means there is nothing to check, so the files are still
  // installed.
  if (GetFileAttributesW(scriptPath.c_str()) == INVALID_FILE_ATTRIBUTES) return true;  // nothing to run
  const StagedFile* expected = staged.Find(L"tessary.csc");
  // A script outside the staged set returns false without adding a problem: the script is skipped
  // and the files are still installed.
  if (!expected) {
    LogLineW(L"!!! \"%s\" was not staged by an update check; left alone\n", scriptPath.c_str());
    return false;
  }
  DWORD error = CheckStagedFile(scriptPath.c_str(), *expected);
  if (error == ERROR_SUCCESS) return true;
  // Every error code, including ERROR_INVALID_DATA for changed content, becomes a problem, which
  // stops InstallStagedProduct before any file is installed.
  if (error == ERROR_INVALID_DATA)
    LogLineW(L"!!! %s is not the file that was staged (changed since); refused\n", scriptPath.c_str());
  AddProblem(problems, scriptPath, error);
  return false;
}

// The incomplete-update message with the problem list behind its Help button.
bool AskRetryIncomplete(const ProductRecord& product, const std::wstring& problems) {
  std::wstring text =
      std::wstring(L"During the file download, some files were in use, or could not be updated.  Therefore, the Update "
                   L"Process is incomplete.\rClick Help for a list of files that have not been updated yet.\r\rTo "
                   L"complete the process, please close ") +
      product.Name.c_str() + L" and click Retry.\nOr click Cancel and run Tessary manually to complete the process.";
  // The problem list is published only while the message box is shown, and is cleared with empty
  // strings afterwards.
  PublishFileList(L"Vantrel Tessary Problem Files", problems);
  HWND owner = BatchWindow ? BatchWindow : MainWindow;
  int answer = ShowMessageOwned(owner, L"Vantrel Tessary Incomplete Update", text.c_str(),
                                MB_RETRYCANCEL | MB_ICONWARNING | MB_HELP | MB_SYSTEMMODAL);
  PublishFileList(L"", L"");
  return answer == IDRETRY;
}
}  // namespace

// Each stage returns as soon as problems are non-empty, so no file is installed after a failed
// script and the batch file runs only after every file is installed.
void InstallStagedProduct(std::wstring& problems, const std::wstring& stagingFolder, const std::wstring& productFolder,
                          InstallJournal* journal, const std::wstring& backupFolder, const StagedSet* staged) {
  std::wstring scriptPath = stagingFolder + L"\\tessary.csc";
  std::wstring scriptError;
  bool opened = false;
  // Without a staged set the script runs unchecked.
  if (!staged || StagedScriptIsWhole(scriptPath, *staged, problems))
    opened = RunScriptFile(scriptPath, true, stagingFolder, productFolder, journal, backupFolder, &scriptError, staged);
  problems += scriptError;
  if (!problems.empty()) return;
  InstallFolder(problems, stagingFolder, productFolder, journal, backupFolder, false, staged);
  if (!problems.empty()) return;
  // The script is deleted only when RunScriptFile reports that it opened it, so a refused script
  // stays in the staging folder.
  if (opened) DeleteFileW(scriptPath.c_str());
  RemoveEmptyFolderTree(stagingFolder.c_str());
  std::wstring batch = std::wstring(CurrentPluginsPath()) + L"\\tessary.bat";
  if (GetFileAttributesW(batch.c_str()) != INVALID_FILE_ATTRIBUTES) {
    // E.g. with plug-ins path C:\P the command line is "C:\P\tessary.bat" "C:\P\", the second
    // argument being the folder with its trailing backslash.
    std::wstring commandLine = L"\"" + batch + L"\" \"" + CurrentPluginsPath() + L"\\\"";
    RunBatch(commandLine, 0);
  }
}

void InstallUpdates(InstallMode mode, const std::wstring& commandLine) {
  for (int i = 0; i < ProductCount(); ++i) {
    ProductRecord* product = ProductAt(i);
    SelectProduct(i, false);
    SetCurrentProduct(product);
    std::wstring pluginsPath = CurrentPluginsPath();
    std::wstring staging = WithoutBackslash(StagingFolder(*product, ProgramFolder));
    std::wstring marker = JoinPath(pluginsPath, kPendingMarkerName);
    std::wstring backupFolder = BackupRoot() + StageName(*product);

    // The swap is finished before the folder test, since the staging folder may appear or vanish
    // through it.
    FinishStagingSwap(staging);
    // With no staging folder there is nothing left to install. An unfinished journal is given its
    // end marker, so the next installation starts a fresh backup folder instead of continuing this
    // one.
    if (!IsFolder(staging)) {
      if (mode == InstallMode::kFinalize && GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES) {
        LogLineW(L"!Warning! %s was removed\n", marker.c_str());
        DeleteFileW(marker.c_str());
      }
      // Whatever was staged is installed: a later update starts afresh.
      DeleteFileW(StagedSetPath(staging).c_str());
      std::wstring journalPath = JoinPath(backupFolder, kJournalName);
      if (JournalHasUnfinishedInstallation(journalPath)) {
        InstallJournal journal;
        if (journal.Open(journalPath, true)) journal.EndInstallation();
      }
      continue;
    }
    // Finalize installs only products whose pending marker is present.
    if (mode == InstallMode::kFinalize && GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    // Only what an update check staged and recorded is ever installed.
    StagedSet staged;
    if (!ReadStagedSet(StagedSetPath(staging), &staged)) {
      LogLineW(L"!!! %s holds no set staged by an update check; left alone\n", staging.c_str());
      continue;
    }
    if (!IsWritableFolder(pluginsPath.c_str())) {
      // kEndInstallation returns from the whole run, not just this product, because the elevated
      // process handles every product.
      if (HandleUnwritableFolder(*product, pluginsPath, commandLine) == Unwritable::kEndInstallation) return;
      LogLineW(L"!!! %s cannot be written; %s is not updated\n", pluginsPath.c_str(), product->Name.c_str());
      NoteRunFailure(kRunInstallFailed);
      continue;
    }

    std::wstring status = std::wstring(L"Updating ") + product->Name.c_str() + L" Ver." + product->Version.c_str();
    SetProgressStatus(status.c_str());
    std::wstring what = std::wstring(product->Name.c_str()) + L" Ver." + product->Version.c_str() + L" at " + pluginsPath;
    LogLineW(L";\n;%hs %s (0x%X-0x%X)\n;\n", mode == InstallMode::kPostpone ? "Building Change_File" : "Updating",
             what.c_str(), product->MinApiVersion, product->MaxApiVersion);

    if (mode == InstallMode::kPostpone) {
      WriteTextFile(marker.c_str(), "1");
      if (VerboseMode) {
        std::wstring text = std::wstring(L"Updates have been successfully downloaded. Please close and restart ") +
                            product->Name.c_str() + L" to install the updates.";
        ShowMessageOwned(BatchWindow ? BatchWindow : MainWindow, L"Vantrel Tessary Internet Update", text.c_str(),
                         MB_OK | MB_SYSTEMMODAL);
      }
      continue;
    }

    int retries = 0;
    bool installed = false;
    for (;;) {
      std::wstring problems;
      // The first pass passes a null journal and its flag set, before InstallAttempt opens any
      // journal or writes the marker; its problems skip the attempt and go straight to retry
      // handling.
      InstallFolder(problems, staging, WithoutBackslash(product->BaseFolder.c_str()), nullptr, backupFolder, true,
                    &staged);
      if (problems.empty()) {
        InstallAttempt(problems, staging, *product, backupFolder, marker, staged);
        if (problems.empty()) {
          installed = true;
          break;
        }
      }
      LogLineW(L"!!! %s was not completely updated:\n%s", product->Name.c_str(), problems.c_str());
      // With RunAfterExit set, up to three silent retries 3 seconds apart come first. Failures 1
      // to 3 raise retries to 3, so failure 4 reaches the dialog. The counter is not reset after
      // the user picks Retry, so later failures ask at once.
      if (!RunAfterExit.empty() && retries < 3) {
        ++retries;
        Sleep(3000);
        continue;
      }
      if (AskRetryIncomplete(*product, problems)) continue;
      // On Cancel the marker is rewritten so that a later finalize run retries this product.
      WriteTextFile(marker.c_str(), "1");
      Settings.WriteInt(L"UpdateFailure", 1);
      NoteRunFailure(kRunInstallFailed);
      break;
    }
    if (!installed) continue;
    // The staged set is deleted only after success, so a failed product keeps it for the finalize
    // run, which needs it to install anything.
    DeleteFileW(StagedSetPath(staging).c_str());
    if (GuiMode) {
      std::wstring text = std::wstring(L"The update is complete. Changes will take effect the next time ") +
                          product->Name.c_str() + L" is started.";
      MessageBoxW(MainWindow, text.c_str(), L"Internet Update", MB_OK);
    }
    DeleteFileW(marker.c_str());
  }
}

// Empty when no product is current; otherwise the same path InstallAttempt uses for that product.
std::wstring RollbackJournalPath() {
  ProductRecord* product = CurrentProduct();
  if (!product) return std::wstring();
  return JoinPath(BackupRoot() + StageName(*product), kJournalName);
}
