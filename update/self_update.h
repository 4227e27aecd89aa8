// Replacing the running program with a newer one, and restarting it with
// administrator rights, through the updater program that it carries.
#pragma once
#include <windows.h>

#include <string>

struct SignedSite;

enum class UpdaterStart {
  kNotStarted = 0,   // the system refused to start it
  kStarted = 1,
  kNotPrepared = 2,  // no hand-off folder, or the updater could not be written; the user was told
};

// Downloads the newer executable and hands over to the updater; the caller's
// update check then ends without installing anything. True instead when the
// site's executable is not a whole program newer than this one: it is
// refused (logged) and the check goes on with the product updates, since
// replacing this program with it would only announce the same update again.
// With `site` (a signed site) the executable must have the size and SHA-256
// that the verified main manifest lists, or nothing is handed over and the
// check ends.
bool SelfUpdate(const std::wstring& seeAlso, const std::wstring& commandLine, const SignedSite* site);

// Asks whether to re-run as administrator because `folders` cannot be
// written, and on OK restarts through the updater; both answers are logged
// and a refusal or failure is shown.
void OfferRestartAsAdministrator(const std::wstring& folders, const std::wstring& seeAlso,
                                 const std::wstring& commandLine);

// Hands over to the updater with the command line. With `restart` a
// left-over "tessary.new" is deleted first, so the updater only restarts
// this program (with administrator rights). Either text may be null.
// When the hand-off folder is the program folder, the updater is written
// there and started from it. Otherwise (the program folder is protected, the
// hand-off folder is the user's temporary folder) no program is started from
// the hand-off folder: this executable starts itself as administrator with
// the start-up word "handoff", and that run starts the updater.
UpdaterStart StartUpdater(const wchar_t* seeAlso, const wchar_t* commandLine, bool restart);

// Whether the command line is an elevated hand-off: it begins with the word
// "handoff" on its own. `rest` is then what follows the word and its blanks.
bool IsElevatedHandOff(const char* commandLine, const char** rest);

// The run that the start-up word "handoff" asks for, before anything else of
// a start: writes the updater that this program carries into a folder that
// it makes itself and only administrators can write, and starts it from
// there with `rest` and the current folder (the hand-off folder, where the
// updater finds what it is handed). It starts nothing else. Without
// administrator rights the updater does not start, so the word gives a
// standard user nothing. Returns 0 when the updater was started, else
// kHandOffFailed (a box said why).
int RunElevatedHandOff(HINSTANCE instance, const char* rest);
const int kHandOffFailed = 3;

// The name of the folders from which that run starts the updater, under the
// Windows folder's "Temp" (see CreateProtectedFolder). A later start removes
// them once their updater has ended.
extern const wchar_t kHandOffFolderPrefix[];
