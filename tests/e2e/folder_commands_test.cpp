// The real tessary.exe with the words compress and extract.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <random>
#include <string>

#include "tests/e2e/support.h"

namespace {
std::map<std::wstring, std::string> WriteTree(const ScratchFolder& dir) {
  std::mt19937 rng(11);
  std::string random(200000, '\0');
  for (char& c : random) c = (char)rng();
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "<File Path=\"bin/" + std::to_string(i % 50) + ".w5p\"/>\r\n";
  std::map<std::wstring, std::string> files = {
      {L"tree\\readme.txt", text},
      {L"tree\\bin\\random.dll", random},
      {L"tree\\bin\\zeros.dat", std::string(1500000, '\0')},
      {L"tree\\bin\\empty", ""},
      {L"tree\\with blank\\BZh.txt", "BZh starts this plain file"},
  };
  for (const auto& f : files) dir.Write(f.first, f.second);
  return files;
}

struct FolderCommandsTest : ::testing::Test {
  TessaryCopy tessary;
  ScratchFolder data;
  std::wstring Folder() const { return L"\"" + data.Path(L"tree") + L"\""; }
};

TEST_F(FolderCommandsTest, CompressThenExtractInOneRunRestoresTheTree) {
  auto files = WriteTree(data);
  data.Write(L"tree\\.git\\config", "[core]");

  ASSERT_EQ(tessary.Run(L"compress -f " + Folder()), 0u);
  for (const auto& f : files) {
    std::string now = data.Read(f.first);
    EXPECT_EQ(now.compare(0, 4, "BZh9"), 0) << f.first;
    if (f.second.size() > 1000) {
      EXPECT_NE(now, f.second) << f.first;
    }
  }
  ASSERT_EQ(tessary.Run(L"extract -f " + Folder()), 0u);
  for (const auto& f : files) EXPECT_TRUE(data.Read(f.first) == f.second) << f.first;

  // Both words in one command line: compress runs first, then extract.
  ASSERT_EQ(tessary.Run(L"extract compress -f " + Folder()), 0u);
  for (const auto& f : files) EXPECT_TRUE(data.Read(f.first) == f.second) << f.first;
  EXPECT_EQ(data.Read(L"tree\\.git\\config"), "[core]");
}

// Files are compressed and restored in chunks: a file over 4 GB (larger than
// any single allocation of a 32-bit process, and than a 32-bit size) goes
// through both and comes back byte for byte.
TEST_F(FolderCommandsTest, FileOverFourGigabytesRoundTrips) {
  const uint64_t kMegabytes = 4096 + 64;
  std::wstring big = data.Path(L"tree\\big.dat");
  CreateDirectoryW(data.Path(L"tree").c_str(), nullptr);
  ASSERT_TRUE(WriteLargeFile(big, kMegabytes));
  ASSERT_EQ(tessary.Run(L"compress -f " + Folder(), 900000), 0u);
  WIN32_FILE_ATTRIBUTE_DATA info;
  ASSERT_TRUE(GetFileAttributesExW(big.c_str(), GetFileExInfoStandard, &info));
  EXPECT_EQ(info.nFileSizeHigh, 0u);
  EXPECT_LT(info.nFileSizeLow, 10u << 20);
  EXPECT_EQ(data.Read(L"tree\\big.dat").compare(0, 4, "BZh9"), 0);
  ASSERT_EQ(tessary.Run(L"extract -f " + Folder(), 900000), 0u);
  EXPECT_TRUE(LargeFileIntact(big, kMegabytes));
}

// A link inside the tree (here to the tree itself, and to a folder beside it)
// is never followed: each file is compressed once, nothing outside changes.
TEST_F(FolderCommandsTest, LinksAreNotFollowed) {
  ASSERT_TRUE(PlaceFromPool(L"tree", data.Path(L"tree")));
  auto files = WriteTree(data);
  data.Write(L"outside\\keep.txt", "keep me");
  ASSERT_EQ(tessary.Run(L"compress -f " + Folder()), 0u);
  ASSERT_EQ(data.Read(L"tree\\readme.txt").compare(0, 4, "BZh9"), 0);
  EXPECT_EQ(data.Read(L"outside\\keep.txt"), "keep me");
  // One extract gives every file back: each was compressed exactly once.
  ASSERT_EQ(tessary.Run(L"extract -f " + Folder()), 0u);
  for (const auto& f : files) EXPECT_TRUE(data.Read(f.first) == f.second) << f.first;
  EXPECT_EQ(data.Read(L"outside\\keep.txt"), "keep me");
  std::string log = tessary.dir().Read(L"tessary.log");
  EXPECT_NE(log.find("loop\" is a link; not followed"), std::string::npos) << log;
}

TEST_F(FolderCommandsTest, ExtractOnPlainFilesChangesNothing) {
  auto files = WriteTree(data);
  ASSERT_EQ(tessary.Run(L"extract -f " + Folder()), 0u);
  for (const auto& f : files) EXPECT_TRUE(data.Read(f.first) == f.second) << f.first;
}

TEST_F(FolderCommandsTest, MissingFolderShowsTheUsageOfEachWord) {
  auto files = WriteTree(data);
  HANDLE p = tessary.Start(L"compress extract");
  ASSERT_NE(p, nullptr);
  const wchar_t* usages[] = {L"Usage is: \"tessary.exe compress -f _folder_to_compress_\"",
                             L"Usage is: \"tessary.exe extract -f _folder_to_extract_\""};
  for (const wchar_t* usage : usages) {
    DialogInfo box;
    ASSERT_TRUE(WaitForDialog(GetProcessId(p), &box));
    EXPECT_EQ(box.caption, L"Folder unspecified");
    EXPECT_EQ(box.text, usage);
    ASSERT_TRUE(PressButton(box.window, IDOK));
    // Wait until this box is gone before looking for the next.
    for (int i = 0; i < 100 && IsWindow(box.window); ++i) Sleep(50);
  }
  // Nothing was done of what the words asked: the usage error's code.
  EXPECT_EQ(WaitExit(p), (DWORD)kExitUsageError);
  CloseHandle(p);
  for (const auto& f : files) {
    std::string now = data.Read(f.first);
    EXPECT_TRUE(now == f.second) << f.first << ": " << now.size() << " bytes";
  }
}
}  // namespace
