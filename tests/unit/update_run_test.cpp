// Staging a product's files from a folder site: verified against the
// manifest, never half, shared with later products, file lists.
#include "update/update_run.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <functional>
#include <memory>
#include <string>

#include "app/globals.h"
#include "app/log.h"
#include "common/compressed_file.h"
#include "common/crc32.h"
#include "plugins/products.h"
#include "tests/support/scratch_folder.h"
#include "update/staged_set.h"

namespace {
uint32_t CrcOf(const std::string& data) {
  CrcTable table;
  Crc32Table(&table);
  return Crc32(table, data.data(), data.size());
}

struct Staging : ::testing::Test {
  ScratchFolder dir;
  ProductRecord meridel, vx;
  std::wstring site;
  void SetUp() override {
    wcscpy(ProgramFolder, dir.Path(L"prog\\").c_str());
    CreateDirectoryW(dir.Path(L"prog").c_str(), nullptr);
    site = dir.Path(L"site\\");
    meridel.Name.Assign(L"Meridel");
    meridel.Version.Assign(L"5.0");
    vx.Name.Assign(L"Vx");
    vx.Version.Assign(L"6.0");
  }
  // Puts a file on the site as the site holds it (a bzip2 stream) and returns its entry.
  UpdateFile Publish(const std::wstring& sitePath, const std::string& content, bool compress = true) {
    std::string stored = content;
    if (compress) {
      EXPECT_TRUE(CompressStream(content.data(), content.size(), CompressBound(content.size()), stored));
    }
    std::wstring local = sitePath;
    for (wchar_t& c : local)
      if (c == L'/') c = L'\\';
    dir.Write(L"site\\" + local, stored);
    UpdateFile f;
    f.path = sitePath;
    f.size = (uint32_t)content.size();
    f.crc = CrcOf(content);
    f.compressedSize = (uint32_t)stored.size();
    return f;
  }
  UpdateFile Folder(const std::wstring& sitePath) {
    UpdateFile f;
    f.path = sitePath;
    f.isFolder = true;
    f.compressedSize = 0;
    return f;
  }
};

TEST_F(Staging, EveryFileVerifiedAndSharedWithLaterProducts) {
  std::string shared(100000, 's');
  UpdateList list(2);
  list[0].product = &meridel;
  list[0].files = {Publish(L"Meridel_5_0/a.txt", "first file"), Folder(L"Meridel_5_0/docs"),
                   Publish(L"Meridel_5_0/docs/b.txt", "second file", false),
                   Publish(L"Meridel_5_0/shared.dll", shared)};
  list[1].product = &vx;
  UpdateFile wanted = list[0].files[3];
  wanted.path = L"Vx_6_0/shared.dll";
  wanted.location = L"Meridel_5_0/shared.dll";  // the same file, fetched from the same place
  wanted.hasLocation = true;
  list[1].files = {wanted};

  ASSERT_TRUE(DownloadProductUpdate(list, 0, site, ProgramFolder));
  EXPECT_EQ(dir.Read(L"prog\\Meridel.5.0\\a.txt"), "first file");
  EXPECT_EQ(dir.Read(L"prog\\Meridel.5.0\\docs\\b.txt"), "second file");
  EXPECT_TRUE(dir.Read(L"prog\\Meridel.5.0\\shared.dll") == shared);
  EXPECT_EQ(list[1].files[0].localCopy, dir.Path(L"prog\\Meridel.5.0\\shared.dll"));

  // The later product copies the staged file; the site copy may be gone.
  DeleteFileW(dir.Path(L"site\\Meridel_5_0\\shared.dll").c_str());
  ASSERT_TRUE(DownloadProductUpdate(list, 1, site, ProgramFolder));
  EXPECT_TRUE(dir.Read(L"prog\\Vx.6.0\\shared.dll") == shared);
  EXPECT_EQ(FileListText(list[0]), L"a.txt [" + std::to_wstring(list[0].files[0].compressedSize) +
                                       L" bytes]\r\ndocs/b.txt [11 bytes]\r\nshared.dll [" +
                                       std::to_wstring(list[0].files[3].compressedSize) + L" bytes]\r\n");
}

// A file that is not what the manifest lists, a missing one, or a refused
// name: the product's staging folder goes, nothing of it is installed, and a
// later product does not count on its files.
TEST_F(Staging, IncompleteProductsAreNeverStagedHalf) {
  struct {
    const char* what;
    std::function<void(UpdateList&)> spoil;
  } cases[] = {
      {"a file that differs from its entry", [](UpdateList& l) { l[0].files[1].crc ^= 1; }},
      {"a file missing on the site", [&](UpdateList& l) { DeleteFileW(dir.Path(L"site\\Meridel_5_0\\b.txt").c_str()); }},
      {"a restore larger than the entry", [](UpdateList& l) { l[0].files[1].size -= 1; }},
      {"a name the reader refused", [](UpdateList& l) { l[0].refused.push_back(L"..\\escape"); }},
      {"a site path that leaves the staging folder", [](UpdateList& l) { l[0].files[1].path = L"Meridel_5_0/../b.txt"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateList list(2);
    list[0].product = &meridel;
    list[0].files = {Publish(L"Meridel_5_0/a.txt", "first file"), Publish(L"Meridel_5_0/b.txt", "second file")};
    list[1].product = &vx;
    UpdateFile same = list[0].files[0];
    list[1].files = {same};
    c.spoil(list);
    EXPECT_FALSE(DownloadProductUpdate(list, 0, site, ProgramFolder));
    EXPECT_EQ(GetFileAttributesW(dir.Path(L"prog\\Meridel.5.0").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(list[1].files[0].localCopy.empty());
  }
}

// Bytes kept by an earlier run for a folder site's file (with the sidecar
// such a run writes) only choose where the read goes on: the staged file is
// checked whole, and kept bytes that are not the file's make it come again
// from the start, once. Nothing is kept once the product is staged.
TEST_F(Staging, KeptBytesOnlyChooseWhereTheTransferGoesOn) {
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = (char)(i * 31 / 7);
  struct {
    const char* what;
    bool damaged;
  } cases[] = {{"the file's first bytes", false}, {"other bytes", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateList list(1);
    list[0].product = &meridel;
    list[0].files = {Publish(L"Meridel_5_0/big.dat", content)};
    const UpdateFile& f = list[0].files[0];
    std::wstring source = site + L"Meridel_5_0/big.dat";
    std::string stream = dir.Read(L"site\\Meridel_5_0\\big.dat");
    WIN32_FILE_ATTRIBUTE_DATA info;
    ASSERT_TRUE(GetFileAttributesExW(source.c_str(), GetFileExInfoStandard, &info));
    char sidecar[512];
    snprintf(sidecar, sizeof sidecar, "address %ls\nentry %u %08x -\nvalidator file %u %08lX%08lX\n", source.c_str(),
             f.size, f.crc, (unsigned)stream.size(), info.ftLastWriteTime.dwHighDateTime,
             info.ftLastWriteTime.dwLowDateTime);
    wchar_t name[40];
    swprintf(name, 40, L"%08x-%u.part", f.crc, f.size);
    std::wstring kept = L"prog\\Meridel.5.0.$partial$\\" + std::wstring(name);
    size_t half = stream.size() / 2;
    dir.Write(kept, c.damaged ? std::string(half, 'x') : stream.substr(0, half));
    dir.Write(kept + L".resume", sidecar);
    DeleteFileW(dir.Path(L"prog\\tessary.log").c_str());
    OpenLog();
    std::wstring logPath = LogPath();
    bool staged = DownloadProductUpdate(list, 0, site, ProgramFolder);
    CloseLog();
    std::string log = ReadFileBytes(logPath);
    ASSERT_TRUE(staged) << log;
    EXPECT_TRUE(dir.Read(L"prog\\Meridel.5.0\\big.dat") == content);
    EXPECT_NE(log.find("big.dat resumed at " + std::to_string(half) + " bytes"), std::string::npos) << log;
    EXPECT_EQ(log.find(", is not the file the update site lists; downloaded again from the start") !=
                  std::string::npos,
              c.damaged)
        << log;
    EXPECT_EQ(GetFileAttributesW(dir.Path(L"prog\\Meridel.5.0.$partial$").c_str()), INVALID_FILE_ATTRIBUTES);
    DropStagedUpdate(dir.Path(L"prog\\Meridel.5.0"));
  }
}

// What is staged is recorded beside the journals; an update merged into one
// staged earlier takes only the files of the earlier set (a file planted in
// the staging folder is left out), and its record holds both.
TEST_F(Staging, TheStagedSetIsRecordedAndAMergeTakesOnlyItsFiles) {
  UpdateList first(1);
  first[0].product = &meridel;
  first[0].files = {Publish(L"Meridel_5_0/a.txt", "a one"), Folder(L"Meridel_5_0/docs"),
                    Publish(L"Meridel_5_0/docs/b.txt", "b one")};
  ASSERT_TRUE(DownloadProductUpdate(first, 0, site, ProgramFolder));
  const std::wstring record = dir.Path(L"prog\\rollback\\Meridel.5.0.staged");
  StagedSet set;
  ASSERT_TRUE(ReadStagedSet(record, &set));
  EXPECT_EQ(set.Size(), 2u);
  ASSERT_NE(set.Find(L"DOCS\\b.txt"), nullptr);
  EXPECT_EQ(set.Find(L"docs\\b.txt")->size, 5u);
  EXPECT_EQ(set.Find(L"docs\\b.txt")->crc, CrcOf("b one"));
  dir.Write(L"prog\\Meridel.5.0\\planted.dll", "planted");

  UpdateList second(1);
  second[0].product = &meridel;
  second[0].files = {Publish(L"Meridel_5_0/a.txt", "a two"), Publish(L"Meridel_5_0/c.txt", "c two")};
  ASSERT_TRUE(DownloadProductUpdate(second, 0, site, ProgramFolder));
  EXPECT_EQ(dir.Read(L"prog\\Meridel.5.0\\a.txt"), "a two");
  EXPECT_EQ(dir.Read(L"prog\\Meridel.5.0\\docs\\b.txt"), "b one");
  EXPECT_EQ(dir.Read(L"prog\\Meridel.5.0\\c.txt"), "c two");
  EXPECT_EQ(GetFileAttributesW(dir.Path(L"prog\\Meridel.5.0\\planted.dll").c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(ReadStagedSet(record, &set));
  EXPECT_EQ(set.Size(), 3u);
  ASSERT_NE(set.Find(L"a.txt"), nullptr);
  EXPECT_EQ(set.Find(L"a.txt")->crc, CrcOf("a two"));
  for (const wchar_t* aside : {L".$staging$", L".$merged$", L".$replaced$"})
    EXPECT_EQ(GetFileAttributesW(dir.Path(std::wstring(L"prog\\Meridel.5.0") + aside).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW((record + L".merged").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A product installed here for the whole check, registered for the user.
void RegisterProduct(const wchar_t* key, const wchar_t* name, const std::wstring& folder) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(L"Software\\Vantrel\\") + key).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  std::pair<const wchar_t*, std::wstring> values[] = {
      {L"Exe", L"app.exe"}, {L"Path", folder}, {L"Version", L"5.0.2"}, {L"ProductName", name}};
  for (auto& v : values)
    RegSetValueExW(k, v.first, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.second.c_str()),
                   (DWORD)((v.second.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

std::string SiteEntry(const char* name, const std::string& content, size_t csize) {
  char crc[16];
  _snprintf(crc, sizeof crc, "%08x", CrcOf(content));
  crc[15] = 0;
  return std::string("<File name=\"") + name + "\" size=\"" + std::to_string(content.size()) + "\" crc=\"" + crc +
         "\" csize=\"" + std::to_string(csize) + "\"/>";
}

// The whole check, unattended with `install` (no questions), against a folder
// site and two products installed here: the good one is staged, the one whose
// listing names a path outside its folder is not, and nothing else happens.
TEST(UpdateCheck, InstallStagesWhatIsWholeAndRefusesHostileSites) {
  ScratchFolder dir;
  dir.Write(L"good\\app.exe", "program");
  dir.Write(L"good\\plugins\\keep.txt", "");
  dir.Write(L"good\\a.txt", "old a");
  dir.Write(L"bad\\app.exe", "program");
  dir.Write(L"bad\\plugins\\keep.txt", "");
  RegisterProduct(L"TsqUpdGood", L"TsqGood", dir.Path(L"good"));
  RegisterProduct(L"TsqUpdBad", L"TsqBad", dir.Path(L"bad"));

  dir.Write(L"site\\tessary.xml",
            "<Tessary>\n<Product name=\"TsqGood.5.0\" basefolder=\"Good_5_0\"/>\n"
            "<Product name=\"TsqBad.5.0\" basefolder=\"Bad_5_0\">" +
                SiteEntry("..\\..\\outside.txt", "hostile", 7) + SiteEntry("fine.txt", "fine", 4) +
                "</Product>\n</Tessary>\n");
  dir.Write(L"site\\Good_5_0\\updates.xml",
            "<Tessary><Product name=\"TsqGood.5.0\">" + SiteEntry("a.txt", "new a", 5) +
                SiteEntry("b.txt", "new b", 5) + "</Product></Tessary>");
  dir.Write(L"site\\Good_5_0\\a.txt", "new a");
  dir.Write(L"site\\Good_5_0\\b.txt", "new b");
  dir.Write(L"site\\outside.txt", "hostile");
  dir.Write(L"site\\Bad_5_0\\fine.txt", "fine");

  wcscpy(ProgramFolder, dir.Path(L"prog\\").c_str());
  CreateDirectoryW(dir.Path(L"prog").c_str(), nullptr);
  wcscpy(BaseUrl, dir.Path(L"site\\").c_str());
  GuiMode = false;
  ASSERT_NE(DiscoverProducts(L"TsqGood|TsqBad"), nullptr);
  ASSERT_EQ(ProductCount(), 2);
  EXPECT_TRUE(CheckForUpdates(L"install", true, L"Update"));
  EXPECT_EQ(dir.Read(L"prog\\TsqGood.5.0.2\\a.txt"), "new a");
  EXPECT_EQ(dir.Read(L"prog\\TsqGood.5.0.2\\b.txt"), "new b");
  EXPECT_EQ(GetFileAttributesW(dir.Path(L"prog\\TsqBad.5.0.2").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(dir.Path(L"outside.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  DestroyProductList();
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Vantrel\\TsqUpdGood");
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Vantrel\\TsqUpdBad");
}

// A manifest that ends before its root element closes (a body cut short
// without a length) is not used, whether the main manifest or a product's:
// nothing of what it lists is staged.
TEST(UpdateCheck, ManifestsCutShortAreNotUsed) {
  ScratchFolder dir;
  dir.Write(L"cut\\app.exe", "program");
  dir.Write(L"cut\\plugins\\keep.txt", "");
  RegisterProduct(L"TsqUpdCut", L"TsqCut", dir.Path(L"cut"));
  dir.Write(L"site\\Cut_5_0\\a.txt", "new a");
  dir.Write(L"site\\Cut_5_0\\b.txt", "new b");
  const std::string listing = SiteEntry("a.txt", "new a", 5) + "\n" + SiteEntry("b.txt", "new b", 5) + "\n";
  struct {
    const char* what;
    std::string main, product;
    const wchar_t* refused;  // below the site
  } cases[] = {
      {"the main manifest, its product inline",
       "<Tessary>\n<Product name=\"TsqCut.5.0\" basefolder=\"Cut_5_0\">\n" + listing, "", L"tessary.xml"},
      {"a product's manifest", "<Tessary>\n<Product name=\"TsqCut.5.0\" basefolder=\"Cut_5_0\"/>\n</Tessary>\n",
       "<Tessary>\n<Product name=\"TsqCut.5.0\">\n" + listing + "</Product>\n", L"Cut_5_0/updates.xml"},
  };
  wcscpy(ProgramFolder, dir.Path(L"prog\\").c_str());
  CreateDirectoryW(dir.Path(L"prog").c_str(), nullptr);
  wcscpy(BaseUrl, dir.Path(L"site\\").c_str());
  GuiMode = false;
  ASSERT_NE(DiscoverProducts(L"TsqCut"), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write(L"site\\tessary.xml", c.main);
    dir.Write(L"site\\Cut_5_0\\updates.xml", c.product);
    DeleteFileW(dir.Path(L"prog\\tessary.log").c_str());
    OpenLog();
    CheckForUpdates(L"install", true, L"Update");
    CloseLog();
    EXPECT_EQ(GetFileAttributesW(dir.Path(L"prog\\TsqCut.5.0.2").c_str()), INVALID_FILE_ATTRIBUTES);
    std::wstring address = dir.Path(L"site\\") + c.refused;
    std::string line = "!!! " + std::string(address.begin(), address.end()) +
                       " is cut short (it ends before its root element closes); not used";
    std::string log = dir.Read(L"prog\\tessary.log");
    EXPECT_NE(log.find(line), std::string::npos) << log;
    DeleteTree(dir.Path(L"prog\\TsqCut.5.0.2"));
  }
  DestroyProductList();
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Vantrel\\TsqUpdCut");
}
}  // namespace
