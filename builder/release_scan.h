// Scanning one product of the release workspace: every file of the product's
// "updated" folder against its counterpart in the baseline ("released")
// folder, by CRC-32 read in chunks. Main thread (shows each path on the
// progress display's detail line); the CRC-32 values are computed on all cores.
#pragma once
#include <string>
#include <vector>

#include "builder/release_entry.h"
#include "common/crc32.h"

// Scans `productFolder` (full path of the product's "updated" folder) against
// `baselineFolder` (full path; need not exist: everything is then new) into
// `top`, the product's top-level entries. The product's "_messages_.$$$" is
// parsed into `messages` instead of being listed (a message file over 1 MB is
// refused with a log line). Unreadable files are logged ("%s is
// inaccessible") and left out; links are logged and never followed. False,
// with `problem` saying why, when the release cannot be published as it is:
// names that differ only in letter case, a file at the product's top named
// "updates.xml", a file too large for the manifest's 32-bit sizes.
bool ScanRelease(const CrcTable& table, const std::wstring& productFolder, const std::wstring& baselineFolder,
                 EntryList* top, std::vector<ReleaseMessage>* messages, std::wstring* problem);

// Parses a message file into messages (narrow text converted from the ANSI
// code page). False when the file cannot be read or is over 1 MB.
bool ReadMessageFile(const std::wstring& path, std::vector<ReleaseMessage>* messages);

// The product folder's name made safe as a folder of the update site.
std::wstring BaseFolderName(const std::wstring& productName);
