// Running the real tessary.exe under Wine from a test, and a small UI
// automation helper for its message boxes: find the box, read it, press a button.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_folder.h"

// Folder of the built deliverables (build/bin), ending in "\".
std::wstring DeliverablesFolder();

// A copy of tessary.exe in a folder of its own, so log and help files of one
// test never meet another's.
class TessaryCopy {
public:
  TessaryCopy();
  const std::wstring& folder() const { return dir_.path(); }
  std::wstring exe() const { return dir_.Path(L"tessary.exe"); }
  const ScratchFolder& dir() const { return dir_; }
  // Starts tessary.exe with the arguments; the caller owns the handle.
  HANDLE Start(const std::wstring& arguments) const;
  // Runs to the end and returns the exit code (or 0xDEAD on time-out).
  DWORD Run(const std::wstring& arguments, DWORD timeoutMs = 60000) const;

private:
  ScratchFolder dir_;
};

DWORD WaitExit(HANDLE process, DWORD timeoutMs = 60000);

// The exit codes of an unattended run as the README documents them, written
// out here so that a renumbering in the program fails the tests.
enum DocumentedExitCode : DWORD {
  kExitUsageError = 10,
  kExitSiteFailed = 11,
  kExitSignatureRefused = 12,
  kExitProductIncomplete = 13,
  kExitInstallFailed = 14,
  kExitBuildFailed = 15,
  kExitNotAnswered = 16,
};

struct DialogInfo {
  HWND window = nullptr;
  std::wstring caption;
  std::wstring text;  // the static texts of the box, joined by "\n"
};

// Waits for a dialog box (class "#32770") of the process to appear.
bool WaitForDialog(DWORD processId, DialogInfo* info, DWORD timeoutMs = 20000);
// Waits for a top-level window of the given class belonging to the process.
HWND WaitForWindow(DWORD processId, const wchar_t* className, DWORD timeoutMs = 20000);
// Presses the button with the id (IDOK, IDYES, ...) of a dialog.
bool PressButton(HWND dialog, int buttonId);

// Runs tessary.exe with the arguments, waits for the one box it shows, presses
// `button` on it and waits for the end. False when no box appeared (the
// process is still waited for); `exitCode` gets 0xDEAD on a time-out.
bool RunAnsweringBox(const TessaryCopy& tessary, const std::wstring& arguments, int button, DialogInfo* box,
                     DWORD* exitCode);

// A large file made at test time: `megabytes` chunks of a mebibyte, each
// zeros but for its number written at its start, so a restore that drops,
// repeats or moves a chunk is caught. False when it could not be written.
bool WriteLargeFile(const std::wstring& path, uint64_t megabytes);
// True when the file holds exactly what WriteLargeFile wrote.
bool LargeFileIntact(const std::wstring& path, uint64_t megabytes);

// Registry helpers on the real registry of the test prefix.
bool ReadRegString(HKEY root, const wchar_t* key, const wchar_t* name, std::wstring* value);
void WriteRegString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value);
void DeleteRegValue(HKEY root, const wchar_t* key, const wchar_t* name);

using FileList = std::vector<std::pair<std::wstring, std::string>>;

// A product of the maker installed through the real registry: the folder
// <where>\<name> with app.exe, plugins\ and the files, and the key
// "Tsq<name>" (version 5.0) below the maker's key, removed again with the object.
class TestProduct {
public:
  TestProduct(const ScratchFolder& where, const std::wstring& name, const FileList& files);
  ~TestProduct();
  TestProduct(const TestProduct&) = delete;
  TestProduct& operator=(const TestProduct&) = delete;
  const std::wstring& folder() const { return folder_; }  // no trailing "\"
  std::wstring Path(const std::wstring& relative) const { return folder_ + L"\\" + relative; }
  const std::wstring& key() const { return key_; }        // below HKEY_CURRENT_USER

private:
  std::wstring folder_, key_;
};

// Records the staged set of a staging folder filled by hand, as an update
// check records what it staged (beside the journals, in "rollback\"): every
// file below it with its size and CRC-32.
void RecordStagedSet(const std::wstring& staging);

// Every file below a folder (relative path) with its content.
using Tree = std::map<std::wstring, std::string>;
Tree Snapshot(const std::wstring& folder);
// Copies a folder tree (files and folders) into `destination`, created as needed.
void CopyTree(const std::wstring& source, const std::wstring& destination);

// The test's rollback tool (undoes a journal as the update settings do).
std::wstring RollbackTool();
// Runs the rollback tool on a journal and answers its boxes from outside:
// OK, and Cancel to a retry question. Returns the exit code and the boxes as
// "[caption] text" lines.
DWORD RunRollback(const std::wstring& journal, std::string* boxes);
// Wide text of the ASCII range as narrow text.
std::string Narrow(const std::wstring& text);

// The folder of the test run's nginx (its "www" holds the sites, "port" its
// port), ending in "\\", and its port (0 when it is not running).
std::wstring ServerFolder();
int ServerPort();
// A site name no other test run uses (a folder under "www"), and the server's
// address of such a site, ending in "/".
std::wstring UniqueSiteName(const wchar_t* prefix);
std::wstring SiteUrl(int port, const std::wstring& name);

// Ends every process of this name (for viewers that tessary starts).
void KillProcesses(const wchar_t* exeName);
