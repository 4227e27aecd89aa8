// A staged tree installed in batches, in-process on real folders: what the
// product, the backup folder and the journal hold afterwards, left-overs of
// an earlier run, and saved copies of one batch that must not share a name.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/tree_walk.h"
#include "common/wstring.h"
#include "tests/support/scratch_folder.h"
#include "update/install_files.h"
#include "update/install_journal.h"

namespace {
struct InstallFolderTest : ::testing::Test {
  ScratchFolder dir;
  const std::wstring staging = dir.Path(L"stage"), product = dir.Path(L"product"), backup = dir.Path(L"backup");
  std::wstring journalPath = backup + L"\\_creport.txt";

  void SetUp() override {
    CreateDirectoryW(product.c_str(), nullptr);
    CreateDirectoryW(backup.c_str(), nullptr);
  }
  std::string Read(const std::wstring& path) const {
    std::string text;
    return ReadWholeFile(path.c_str(), text) ? text : "<missing>";
  }
  // Installs the staged tree with a new journal; the problems reported.
  std::wstring Install() {
    InstallJournal journal;
    EXPECT_TRUE(journal.Open(journalPath, false));
    std::wstring problems;
    InstallFolder(problems, staging, product, &journal, backup, false);
    return problems;
  }
  // The journal's file lines: target -> saved copy ("" for an added file).
  std::map<std::wstring, std::wstring> FileLines() const {
    std::map<std::wstring, std::wstring> lines;
    std::string text = Read(journalPath);
    for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
      JournalEntry e = ParseJournalEntry(text.substr(pos, end - pos));
      if (e.kind == '*' || e.kind == '+') lines[e.first] = e.second;
    }
    return lines;
  }
  int Temporaries(const std::wstring& folder) const {
    std::vector<WalkedFile> files;
    WalkFiles(folder, false, &files);
    int n = 0;
    for (const WalkedFile& f : files) n += f.path.size() > 5 && f.path.compare(f.path.size() - 5, 5, L".$tq$") == 0;
    return n;
  }
};

TEST_F(InstallFolderTest, ManyBatchesInstallEveryFileWithItsLineAndSavedCopy) {
  // More files than a few batches hold, over existing and new folders.
  for (int i = 0; i < 300; ++i) {
    std::wstring name = L"old\\f" + std::to_wstring(i);
    dir.Write(L"product\\" + name, "old " + std::to_string(i));
    dir.Write(L"stage\\" + name, "new " + std::to_string(i));
  }
  for (int i = 0; i < 400; ++i)
    dir.Write(L"stage\\fresh\\sub" + std::to_wstring(i % 5) + L"\\g" + std::to_wstring(i), "fresh " + std::to_string(i));
  dir.Write(L"stage\\tessary.csc", "<TessaryScript/>");

  EXPECT_EQ(Install(), L"");
  std::map<std::wstring, std::wstring> lines = FileLines();
  EXPECT_EQ(lines.size(), 701u);
  for (int i = 0; i < 300; ++i) {
    std::wstring target = product + L"\\old\\f" + std::to_wstring(i);
    ASSERT_EQ(Read(target), "new " + std::to_string(i));
    ASSERT_EQ(lines[target], backup + L"\\old\\f" + std::to_wstring(i));
    ASSERT_EQ(Read(lines[target]), "old " + std::to_string(i));
  }
  for (int i = 0; i < 400; ++i) {
    std::wstring target = product + L"\\fresh\\sub" + std::to_wstring(i % 5) + L"\\g" + std::to_wstring(i);
    ASSERT_EQ(Read(target), "fresh " + std::to_string(i));
    ASSERT_TRUE(lines.count(target) && lines[target].empty());
  }
  // A new folder's line comes before the line of any file inside it.
  std::string text = Read(journalPath);
  for (int k = 0; k < 5; ++k) {
    std::string folder = WideToAnsi(product + L"\\fresh\\sub" + std::to_wstring(k));
    size_t folderLine = text.find(";" + folder + "\n");
    ASSERT_NE(folderLine, std::string::npos);
    EXPECT_LT(folderLine, text.find("+" + folder + "\\"));
  }
  EXPECT_LT(text.find(";" + WideToAnsi(product + L"\\fresh") + "\n"), text.find(";" + WideToAnsi(product + L"\\fresh\\sub0")));
  EXPECT_EQ(Temporaries(product), 0);
  // The staged files went as they were installed; the script stays.
  std::vector<WalkedFile> left;
  WalkFiles(staging, false, &left);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].relative, L"tessary.csc");
  EXPECT_EQ(Read(product + L"\\tessary.csc"), "<TessaryScript/>");
}

TEST_F(InstallFolderTest, LeftOversAndReadOnlyFilesAreReplacedNotTrusted) {
  dir.Write(L"product\\a.txt", "old a");
  dir.Write(L"stage\\a.txt", "new a");
  // An earlier run's temporary, read-only, and a file that is not this
  // installation's saved copy where a's copy goes.
  std::wstring stale = dir.Write(L"product\\a.txt.$tq$", "stale");
  SetFileAttributesW(stale.c_str(), FILE_ATTRIBUTE_READONLY);
  dir.Write(L"backup\\a.txt", "foreign");
  // A read-only staged file, new to the product.
  std::wstring readOnly = dir.Write(L"stage\\b.txt", "new b");
  SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);

  EXPECT_EQ(Install(), L"");
  EXPECT_EQ(Read(product + L"\\a.txt"), "new a");
  EXPECT_EQ(Read(backup + L"\\a.txt"), "old a");
  EXPECT_EQ(Read(product + L"\\b.txt"), "new b");
  DWORD attributes = GetFileAttributesW((product + L"\\b.txt").c_str());
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_READONLY) << "an installed file must stay replaceable";
  EXPECT_EQ(Temporaries(product), 0);
}

TEST_F(InstallFolderTest, SavedCopiesOfOneBatchNeverShareAName) {
  // The journal's own name is never a saved copy, so the copy of a product
  // file named like it goes to "_creport.txt.1$": the very name another
  // file of the same batch proposes for its copy.
  dir.Write(L"product\\_creport.txt", "old journal-named");
  dir.Write(L"product\\_creport.txt.1$", "old other");
  dir.Write(L"stage\\_creport.txt", "new journal-named");
  dir.Write(L"stage\\_creport.txt.1$", "new other");

  EXPECT_EQ(Install(), L"");
  std::map<std::wstring, std::wstring> lines = FileLines();
  std::wstring first = product + L"\\_creport.txt", second = product + L"\\_creport.txt.1$";
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[first], lines[second]);
  EXPECT_EQ(Read(lines[first]), "old journal-named");
  EXPECT_EQ(Read(lines[second]), "old other");
  EXPECT_EQ(Read(first), "new journal-named");
  EXPECT_EQ(Read(second), "new other");
}
}  // namespace
