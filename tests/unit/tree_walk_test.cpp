// Walks never follow links: listing, deleting, pruning, and the folder
// commands over a tree that holds a link to itself and one to a folder
// outside it.
#include "common/tree_walk.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "builder/folder_commands.h"
#include "common/compressed_file.h"
#include "common/files.h"
#include "tests/support/scratch_folder.h"

namespace {
// scratch\tree\{a.txt, sub\b.txt, loop -> tree, out -> outside} and
// scratch\outside\keep.txt.
struct LinkedTree : ::testing::Test {
  ScratchFolder dir;
  std::wstring tree = dir.Path(L"tree");
  void SetUp() override {
    ASSERT_TRUE(PlaceFromPool(L"tree", tree));
    dir.Write(L"tree\\a.txt", std::string(20000, 'a'));
    dir.Write(L"tree\\sub\\b.txt", std::string(30000, 'b'));
    dir.Write(L"outside\\keep.txt", "keep me");
    // The links work: through them the tree and the outside folder are reached.
    ASSERT_EQ(dir.Read(L"tree\\loop\\a.txt"), std::string(20000, 'a'));
    ASSERT_EQ(dir.Read(L"tree\\out\\keep.txt"), "keep me");
  }
};

// Whether a path stays inside a folder: ".." resolved, case ignored, a
// sibling whose name only begins like the folder is outside, and so is
// anything reached through a link.
TEST_F(LinkedTree, InsideFolderResolvesDotsAndStopsAtLinks) {
  struct Case {
    std::wstring path;
    bool inside;
  } cases[] = {
      {tree + L"\\a.txt", true},
      {tree + L"\\sub\\..\\A.TXT", true},
      {tree + L"\\sub\\not\\made\\yet.txt", true},
      {tree + L"\\..\\outside\\keep.txt", false},
      {tree + L"\\sub\\..\\..\\tree-sibling\\x.txt", false},
      {tree + L"x\\a.txt", false},
      {tree + L"\\out\\keep.txt", false},
      {tree + L"\\loop\\a.txt", false},
      {tree + L"\\out", false},
      {tree, false},
      {L"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsInsideFolder(c.path, tree), c.inside) << std::string(c.path.begin(), c.path.end());
  EXPECT_TRUE(IsInsideFolder(tree + L"\\", tree, true));
}

TEST_F(LinkedTree, ListingMarksLinksAndWalksSkipThem) {
  std::vector<FolderItem> items;
  ASSERT_TRUE(ListFolder(tree, &items, ListOrder::kByName));
  std::vector<std::wstring> names, links;
  for (const FolderItem& item : items) {
    names.push_back(item.name);
    if (item.IsLink()) {
      links.push_back(item.name);
      EXPECT_FALSE(item.IsFolder()) << item.name;
    }
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"a.txt", L"loop", L"out", L"sub"}));
  EXPECT_EQ(links, (std::vector<std::wstring>{L"loop", L"out"}));

  std::vector<WalkedFile> files;
  std::vector<std::wstring> seen;
  WalkFiles(tree + L"\\", true, &files, [&](const std::wstring& link) { seen.push_back(link); });
  std::vector<std::wstring> relative;
  for (const WalkedFile& f : files) relative.push_back(f.relative);
  std::sort(relative.begin(), relative.end());
  EXPECT_EQ(relative, (std::vector<std::wstring>{L"a.txt", L"sub\\b.txt"}));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::wstring>{tree + L"\\loop", tree + L"\\out"}));
  EXPECT_FALSE(ListFolder(dir.Path(L"missing"), &items));
  EXPECT_TRUE(items.empty());
}

// Each file is compressed exactly once (a followed loop compressed it again
// and again), and nothing outside the tree is touched.
TEST_F(LinkedTree, FolderCommandsStayInsideTheTree) {
  ProcessFolder(tree.c_str(), FolderMode::kCompress, 2);
  std::string a = dir.Read(L"tree\\a.txt");
  ASSERT_TRUE(IsCompressedStream(a.data(), a.size()));
  ASSERT_TRUE(RestoreBuffer(a));
  EXPECT_EQ(a, std::string(20000, 'a'));  // one restore gives the text: compressed once
  EXPECT_EQ(dir.Read(L"outside\\keep.txt"), "keep me");
  ProcessFolder(tree.c_str(), FolderMode::kExtract, 2);
  EXPECT_EQ(dir.Read(L"tree\\a.txt"), std::string(20000, 'a'));
  EXPECT_EQ(dir.Read(L"tree\\sub\\b.txt"), std::string(30000, 'b'));
  EXPECT_EQ(dir.Read(L"outside\\keep.txt"), "keep me");
}

// Deleting removes links as links; what they point to stays.
TEST_F(LinkedTree, DeletingAndPruningNeverReachThroughALink) {
  std::wstring empty = tree + L"\\empty";
  ASSERT_TRUE(CreateFolder(empty.c_str()));
  // A link is never entered, so its folder is never known to be empty.
  EXPECT_FALSE(RemoveEmptyFolderTree(tree.c_str()));
  EXPECT_FALSE(PathExists(empty.c_str()));
  EXPECT_EQ(dir.Read(L"outside\\keep.txt"), "keep me");

  SetFileAttributesW((tree + L"\\a.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  bool gone = RemoveFolderTree(tree + L"\\");
  EXPECT_EQ(dir.Read(L"outside\\keep.txt"), "keep me");
  // Windows removes the links too; Wine cannot remove a link to a folder,
  // so there only the links may stay.
  std::vector<FolderItem> left;
  ListFolder(tree, &left);
  EXPECT_EQ(gone, !PathExists(tree.c_str()));
  for (const FolderItem& item : left) EXPECT_TRUE(item.IsLink()) << item.name;
  EXPECT_TRUE(RemoveFolderTree(dir.Path(L"never there")));
}
}  // namespace
