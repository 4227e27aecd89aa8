// Replacing the running program with a newer one, and restarting it with
// administrator rights, through the updater program that it carries.
#pragma once
#include <string>

enum class UpdaterStart {
  kNotStarted = 0,   // the system refused to start it
  kStarted = 1,
  kNotPrepared = 2,  // no hand-off folder, or the updater could not be written; the user was told
};

// Downloads the newer executable and hands over to the updater. The caller's
// update check then ends without installing anything.
void SelfUpdate(const std::wstring& seeAlso, const std::wstring& commandLine);

// Writes the updater into the hand-off folder and starts it with the command
// line. With `restart` a left-over "tessary.new" is deleted first, so the
// updater only restarts this program (with administrator rights). Either
// text may be null.
UpdaterStart StartUpdater(const wchar_t* seeAlso, const wchar_t* commandLine, bool restart);
