// The update check from start to staged files: the manifest, the comparison,
// the user's choice, and the downloads into each product's staging folder.
// Main thread only.
#pragma once
#include <string>

#include "update/update_list.h"

struct ProductRecord;

// The program's folder (ending in "\") + the safe file name of product name
// "." version.
std::wstring StagingFolder(const ProductRecord& product, const std::wstring& programFolder);

// A merged staged set left whole by a run that ended before it took the
// staging folder's place is put there now, with its record, and a replaced
// set left behind is removed. False when the merged set could not be put in
// place. Every run calls it before it looks at a staging folder.
bool FinishStagingSwap(const std::wstring& staging);
// The staging folder, every set being built or swapped beside it, and the
// records of their staged sets.
void DropStagedUpdate(const std::wstring& staging);
// One line "%s [%d bytes]\r\n" per file of the record (site path after its
// first "/", compressed size).
std::wstring FileListText(const ProductUpdate& record);

// Fetches the record's files into its staging folder, each verified against
// the manifest's size and CRC-32. True when every file was staged; otherwise
// the staging folder is removed again (the log names what failed), so that a
// product is never installed half. A staged file serves later records that
// want the same file as their local copy. With `sealFailure` (a signed site)
// every staged file must also have the SHA-256 the manifest lists; the first
// that does not (or has none) is named there, and the staging folder goes.
bool DownloadProductUpdate(UpdateList& list, size_t index, const std::wstring& baseUrl,
                           const std::wstring& programFolder, std::wstring* sealFailure = nullptr);

// The whole check. `commandLine` is the run's (empty from the main window),
// `noChoice` set for `install`, `title` "Internet Update" or "Update". True
// when the download step ran, so that the caller installs what was staged;
// false when a signed site fails verification (nothing is left staged).
bool CheckForUpdates(const std::wstring& commandLine, bool noChoice, const wchar_t* title);
