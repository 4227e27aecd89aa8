// The install journal: one line per change of an installation, written and
// flushed to disk before the change is made, so that a rollback can undo
// exactly what happened even after a crash. UTF-8 text after a first line
// "!utf-8" (journals without it are ANSI), each entry ending in a single LF
// and at most 2047 bytes long. An entry that cannot be written whole (a path
// the journal could not name again) is not written, and its change not made.
//
// Lines that begin with "!" mark where an installation began and ended;
// rollback passes over them like every line it does not know. A registry
// value that an added-value entry could not give back (another type, a
// string too long to compare) is saved whole to a file first and journaled
// as "=key\name*file".
//
// Lines "!value key\name" written when an installation begins list the
// registry values its install script may set; a rollback changes no other.
//
// Each saved copy (of a file, or of a registry value) is described, before
// the first entry that names it, by "!saved <size> <SHA-256> <path>": its
// size and digest when it was made. The copy lies where a user may write, so
// a rollback restores it only while it still has them.
#pragma once
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/site_crypto.h"

class InstallJournal {
public:
  InstallJournal() = default;
  ~InstallJournal() { Close(); }
  InstallJournal(const InstallJournal&) = delete;
  InstallJournal& operator=(const InstallJournal&) = delete;

  // Creates the journal anew, or (`append`) reopens it to go on with an
  // unfinished installation. A line cut short by a crash at its end is
  // dropped first: its change was never made. False with the system's error
  // code in *error when it cannot be opened.
  bool Open(const std::wstring& path, bool append, DWORD* error = nullptr);
  void Close();
  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }

  // Formats an entry (a wide format that ends in "\n"), writes it and flushes
  // it to disk. False when it could not be written whole: the change it
  // describes must then not be made.
  bool Write(const wchar_t* format, ...);
  // Several entries (each as Write makes it, without the format) in one
  // write and one flush: the whole batch is on disk, or its last line may be
  // cut short, as with single entries.
  bool WriteEntries(const std::vector<std::wstring>& entries);

  // The markers of an installation's beginning (with the registry values
  // its script may set) and end.
  bool BeginInstallation(const std::wstring& stagingFolder, const std::vector<std::wstring>& registryValues = {});
  bool EndInstallation();

  const std::wstring& Path() const { return path_; }

  // Where the old bytes of `file` are to be saved: `proposed`, unless that
  // is the journal itself or holds a copy this journal records for another
  // file (or a saved registry value); then a free name beside it. Sets
  // *alreadySaved when this journal records a copy of `file` there: its bytes
  // are from before the installation and must be kept. Any other file found
  // at the path was not made by this installation and is not to be trusted.
  std::wstring SavedCopyPath(const std::wstring& file, const std::wstring& proposed, bool* alreadySaved) const;

private:
  void Remember(const std::string& line);
  // The "!saved" line for a saved copy the entry names that has none yet
  // (empty when there is none to write); false when the copy cannot be read.
  bool DescribeSavedCopy(const std::string& entry, std::string* line) const;

  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::wstring path_;
  // Saved copies this journal names, by their full path in upper case: the
  // file each belongs to (empty for a saved registry value).
  std::map<std::wstring, std::wstring> savedCopies_;
  // Saved copies already described by a "!saved" line, upper case.
  std::set<std::wstring> described_;
  bool utf8_ = true;
};

// Whether a journal's text (from its start) is UTF-8; else it is ANSI.
bool JournalIsUtf8(const std::string& text);

// The parts of a journal entry "<kind><first>*<second>" (second empty when
// there is no "*"); a COM server's trailing "*" is taken off first.
struct JournalEntry {
  char kind = 0;
  bool comServer = false;
  bool hasSecond = false;
  std::wstring first, second;
};
JournalEntry ParseJournalEntry(const std::string& line, bool utf8 = true);
// The registry value ("key\name") that a "!value" line names; false for
// any other line.
bool ParseRegistryValueMark(const std::string& line, bool utf8, std::wstring* value);

// A saved copy as the journal describes it when it is made.
struct SavedCopyRecord {
  uint64_t size = 0;
  Sha256Digest digest;
};
// The saved copy that a "!saved" line describes; false for any other line.
bool ParseSavedCopyMark(const std::string& line, bool utf8, std::wstring* path, SavedCopyRecord* record);

// True when the journal holds an installation that began and did not end:
// its retry goes on in the same journal and keeps the saved copies.
bool JournalHasUnfinishedInstallation(const std::wstring& path);

// Whether a journal, as a new one is written, can name the entry (ending in
// LF) whole: an installation checks every change's entry before it begins.
bool JournalCanName(const std::wstring& entry);

// A journal that is kept optional by the commands that run without one.
// Writes succeed and do nothing when there is no journal.
inline bool JournalWrite(InstallJournal* journal, const std::wstring& line) {
  return !journal || journal->Write(L"%s", line.c_str());
}
