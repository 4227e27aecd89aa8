// Replacing the running program with a newer one, and restarting it with
// administrator rights, through the updater program that it carries.
#pragma once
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

// Writes the updater into the hand-off folder and starts it with the command
// line. With `restart` a left-over "tessary.new" is deleted first, so the
// updater only restarts this program (with administrator rights). Either
// text may be null.
UpdaterStart StartUpdater(const wchar_t* seeAlso, const wchar_t* commandLine, bool restart);
