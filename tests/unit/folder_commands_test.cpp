// compress and extract of a folder tree, in process.
#include "builder/folder_commands.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <random>
#include <string>

#include "common/compressed_file.h"
#include "tests/support/scratch_folder.h"

namespace {
// Deterministic bytes for a seed, so two calls to WriteTree write identical trees.
std::string Random(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = (char)(rng() & 0xFF);
  return s;
}

// The exact bytes a compressed file should hold, compressed with CompressBound as the output
// capacity; the tests compare files against it byte for byte.
std::string Stream(const std::string& data) {
  std::string s;
  EXPECT_TRUE(CompressStream(data.data(), data.size(), CompressBound(data.size()), s));
  return s;
}

// A small tree with every kind of file, written into `dir`.
std::map<std::wstring, std::string> WriteTree(const ScratchFolder& dir) {
  std::string text;
  // 4000 lines cycling through 37 numbers: text that compresses well.
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i % 37) + " of a manifest\r\n";
  // Compressible text, incompressible random bytes, a 2 MB run of zeros, an empty file, a one-byte
  // file, a file whose text merely starts like a stream, and a folder whose name has a dot that is
  // not at its start.
  std::map<std::wstring, std::string> files = {
      {L"a.txt", text},
      {L"random.bin", Random(300000, 3)},
      {L"sub\\zeros.dat", std::string(2000000, '\0')},
      {L"sub\\empty", ""},
      {L"sub\\deeper\\tiny", "x"},
      {L"sub\\deeper\\BZh-like", "BZh9 but not a stream"},
      {L"sub.d\\n.ini", "[a]\r\nb=1\r\n"},
  };
  for (const auto& f : files) dir.Write(f.first, f.second);
  return files;
}

TEST(FolderCommands, CompressThenExtractRestoresTheTreeAndLeavesDotFolders) {
  ScratchFolder dir;
  auto files = WriteTree(dir);
  // Folders whose names begin with a dot, at the top and nested, must be left alone by both
  // commands.
  dir.Write(L".svn\\entries", "keep me");
  dir.Write(L"sub\\.cache\\x.txt", "keep me too");

  ProcessFolder(dir.path().c_str(), FolderMode::kCompress);
  for (const auto& f : files)  // every file a stream, even where it grew
    EXPECT_EQ(dir.Read(f.first), Stream(f.second)) << f.first;
  EXPECT_EQ(dir.Read(L".svn\\entries"), "keep me");
  EXPECT_EQ(dir.Read(L"sub\\.cache\\x.txt"), "keep me too");

  // Without the trailing backslash, too.
  std::wstring noSlash = dir.path().substr(0, dir.path().size() - 1);
  ProcessFolder(noSlash.c_str(), FolderMode::kExtract);
  for (const auto& f : files) EXPECT_TRUE(dir.Read(f.first) == f.second) << f.first;
  EXPECT_EQ(dir.Read(L".svn\\entries"), "keep me");
}

TEST(FolderCommands, OutputIsTheSameOnOneThreadAndOnSeveral) {
  ScratchFolder one, many;
  WriteTree(one);
  auto files = WriteTree(many);
  // The same tree compressed with 1 and with 4 as the last argument must give byte-identical
  // files.
  ProcessFolder(one.path().c_str(), FolderMode::kCompress, 1);
  ProcessFolder(many.path().c_str(), FolderMode::kCompress, 4);
  for (const auto& f : files) EXPECT_TRUE(one.Read(f.first) == many.Read(f.first)) << f.first;
}

TEST(FolderCommands, ExtractRestoresOneLevelAndLeavesPlainFiles) {
  ScratchFolder dir;
  auto files = WriteTree(dir);
  // Extract on plain files changes nothing.
  ProcessFolder(dir.path().c_str(), FolderMode::kExtract);
  for (const auto& f : files) EXPECT_TRUE(dir.Read(f.first) == f.second) << f.first;
  // Compressed twice, one extract gives the once-compressed files.
  ProcessFolder(dir.path().c_str(), FolderMode::kCompress);
  ProcessFolder(dir.path().c_str(), FolderMode::kCompress);
  // Extract strips exactly one layer, leaving each file as a single stream.
  ProcessFolder(dir.path().c_str(), FolderMode::kExtract);
  for (const auto& f : files) EXPECT_EQ(dir.Read(f.first), Stream(f.second)) << f.first;
}

TEST(FolderCommands, FilesThatCannotBeReplacedStayAsTheyWere) {
  ScratchFolder dir;
  dir.Write(L"free.txt", std::string(5000, 'a'));
  std::wstring held = dir.Write(L"held.txt", std::string(5000, 'b'));
  // The handle shares reading only, so ProcessFolder cannot replace held.txt while it is open, yet
  // it still compresses free.txt.
  HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ProcessFolder(dir.path().c_str(), FolderMode::kCompress);
  CloseHandle(h);
  EXPECT_EQ(dir.Read(L"held.txt"), std::string(5000, 'b'));
  EXPECT_EQ(dir.Read(L"free.txt"), Stream(std::string(5000, 'a')));
  // Nothing but the two files remains (no temporary files).
  WIN32_FIND_DATAW fd;
  // Counts the entries that are not directories; a leftover temporary file would raise the count
  // above 2.
  HANDLE find = FindFirstFileW(dir.Path(L"*").c_str(), &fd);
  int count = 0;
  if (find != INVALID_HANDLE_VALUE) {
    do count += !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  EXPECT_EQ(count, 2);
}

TEST(FolderCommands, EmptyFilesAndMissingFoldersAreHarmless) {
  ScratchFolder dir;
  dir.Write(L"e1", "");
  dir.Write(L"s\\e2", "");
  ProcessFolder(dir.path().c_str(), FolderMode::kCompress);  // total stays 0
  EXPECT_EQ(dir.Read(L"e1"), Stream(""));
  ProcessFolder(dir.path().c_str(), FolderMode::kExtract);
  EXPECT_EQ(dir.Read(L"s\\e2"), "");
  // A folder that does not exist must simply return.
  ProcessFolder(dir.Path(L"not there").c_str(), FolderMode::kExtract);
}
}  // namespace
