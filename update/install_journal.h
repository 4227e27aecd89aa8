// The install journal: one line per change of an installation, written and
// flushed to disk before the change is made, so that a rollback can undo
// exactly what happened even after a crash. ANSI text, each entry ending in a
// single LF; entries longer than 1023 bytes are cut (the LF is kept).
//
// Lines that begin with "!" mark where an installation began and ended;
// rollback passes over them like every line it does not know. A registry
// value that an added-value entry could not give back (another type, a
// string too long to compare) is saved whole to a file first and journaled
// as "=key\name*file".
//
// Lines "!value key\name" written when an installation begins list the
// registry values its install script may set; a rollback changes no other.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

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
  // it to disk. False when it could not be written: the change it describes
  // must then not be made.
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

  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::wstring path_;
  // Saved copies this journal names, by their full path in upper case: the
  // file each belongs to (empty for a saved registry value).
  std::map<std::wstring, std::wstring> savedCopies_;
};

// The parts of a journal entry "<kind><first>*<second>" (second empty when
// there is no "*"); a COM server's trailing "*" is taken off first.
struct JournalEntry {
  char kind = 0;
  bool comServer = false;
  bool hasSecond = false;
  std::wstring first, second;
};
JournalEntry ParseJournalEntry(const std::string& line);
// The registry value ("key\name") that a "!value" line names; false for
// any other line.
bool ParseRegistryValueMark(const std::string& line, std::wstring* value);

// True when the journal holds an installation that began and did not end:
// its retry goes on in the same journal and keeps the saved copies.
bool JournalHasUnfinishedInstallation(const std::wstring& path);

// A journal that is kept optional by the commands that run without one.
// Writes succeed and do nothing when there is no journal.
inline bool JournalWrite(InstallJournal* journal, const std::wstring& line) {
  return !journal || journal->Write(L"%s", line.c_str());
}
