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

void DeleteTree(const std::wstring& folder);
