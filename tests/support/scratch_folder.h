// A fresh folder under the temporary folder, removed with everything in it.
#pragma once
#include <windows.h>

#include <string>

class ScratchFolder {
public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& path() const { return path_; }   // ends in "\"
  std::wstring Path(const std::wstring& relative) const { return path_ + relative; }
  // Writes a file (creating its folders) and returns its full path.
  std::wstring Write(const std::wstring& relative, const std::string& content) const;
  std::string Read(const std::wstring& relative) const;

private:
  std::wstring path_;
};

// A whole file's bytes, also while another process holds it open for writing
// (a log, a journal); empty when it cannot be opened.
std::string ReadFileBytes(const std::wstring& path);

// Removes a folder with everything in it; links inside go as links.
void DeleteTree(const std::wstring& folder);

// Moves a folder made by the test run's set-up (tests/make_link_pool) to
// `destination` (which must not exist): "tree" (a folder holding "loop", a
// link to itself, and "out", a link to the folder "outside" beside it) or
// "case" (a folder holding "Readme.txt" and "README.txt"). False when none is
// left.
bool PlaceFromPool(const wchar_t* kind, const std::wstring& destination);

// Gives Everyone full control of a file or folder (inherited below it), in
// place of what its permissions were; ERROR_SUCCESS or the system's error.
DWORD OpenToEveryone(const std::wstring& path);

// The folder of the test plug-ins, built beside the test programs ("plugins\\"
// there), ending in "\\".
std::wstring TestPluginFolder();
