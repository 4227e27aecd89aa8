// Reading manifests against installed products made here: product matching,
// every element kind, dependencies, requirements, messages, hostile names and
// local copies.
#include "update/manifest_reader.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "app/globals.h"
#include "app/log.h"
#include "common/crc32.h"
#include "plugins/products.h"
#include "update/check_record.h"
#include "tests/support/scratch_folder.h"

namespace {
uint32_t CrcOf(const std::string& data) {
  static std::unique_ptr<CrcTable> table;
  if (!table) {
    table.reset(new CrcTable);
    Crc32Table(table.get());
  }
  return Crc32(*table, data.data(), data.size());
}

std::string Hex(uint32_t v) {
  char text[16];
  _snprintf(text, sizeof text, "%08x", v);
  text[15] = 0;
  return text;
}

std::string FileEntry(const char* kind, const std::string& name, const std::string& content, const std::string& more = "",
                      bool withCsize = true) {
  std::string e = std::string("<") + kind + " name=\"" + name + "\" size=\"" + std::to_string(content.size()) +
                  "\" crc=\"" + Hex(CrcOf(content)) + "\"";
  if (withCsize) e += " csize=\"" + std::to_string(content.size() / 2 + 1) + "\"";
  return e + more;
}

TEST(ManifestMatching, KeysVersionsAndReleaseWords) {
  struct {
    const wchar_t* name;
    const wchar_t* version;
    const char* key;
    const char* manifestVersion;
    bool matches;
  } cases[] = {
      {L"Meridel", L"5.0", "Meridel", "5.0", true},
      {L"Meridel", L"5.0.2", "Meridel", "5.0", true},
      {L"Meridel", L"5.1", "Meridel", "5.0", false},
      {L"Meridel", L"5.0.2 Release", "Meridel", "5.0 Release", true},
      {L"Meridel", L"5.0.2 Beta", "Meridel", "5.0 Release", false},
      {L"Meridel", L"5.0.2 Beta", "Meridel", "5.0", true},
      {L"meridel", L"5.0", "Meridel", "5.0", false},  // the name is case-sensitive
      {L"Meridel Pro", L"5.0", "Meridel Pro", "5", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProductMatchesManifest(c.name, c.version, c.key, c.manifestVersion), c.matches)
        << c.key << " " << c.manifestVersion;
}

TEST(ManifestMatching, UpdateNameFromTheApnFile) {
  ScratchFolder dir;
  std::wstring folder = dir.Path(L"a");
  dir.Write(L"a\\tessary.apn", "Meridel Pro\r\nsecond line");
  EXPECT_EQ(ReadUpdateName(L"Meridel", folder), L"Meridel Pro");
  dir.Write(L"b\\tessary.apn", "");
  EXPECT_EQ(ReadUpdateName(L"Meridel", dir.Path(L"b")), L"Meridel");
  dir.Write(L"c\\tessary.apn", "\xE9t\xE9");  // a byte above 127 ends the name at once
  EXPECT_EQ(ReadUpdateName(L"Meridel", dir.Path(L"c")), L"Meridel");
  EXPECT_EQ(ReadUpdateName(L"Meridel", dir.Path(L"missing")), L"Meridel");
}

// A product folder with files; the listing is read against it, and the log
// written beside it.
struct Listing : ::testing::Test {
  ScratchFolder dir;
  ProductRecord product;
  ProductUpdate record;
  ManifestContext context;
  std::wstring folder;
  void SetUp() override {
    wcscpy(ProgramFolder, dir.path().c_str());
    wcscpy(TempFolder, dir.path().c_str());
    folder = dir.Path(L"Meridel") + L"\\";
    product.Name.Assign(L"Meridel");
    product.Version.Assign(L"5.0");
    product.BaseFolder.Assign(dir.Path(L"Meridel").c_str());
    product.MainRegistryFolder.Assign(L"Software\\Vantrel\\ManifestReaderTest");
    product.Status = 0;
    record.product = &product;
    context.record = &record;
    context.pluginVersion = [](const std::wstring& path, std::wstring* version, uint32_t* error) {
      if (path.find(L"broken") != std::wstring::npos) {
        *error = 0x7E;
        return false;
      }
      *version = L"2.0";
      return true;
    };
  }
  void Read(const std::string& listing) {
    std::string text = "<Tessary>" + listing + "</Tessary>";
    XmlTree root = ParseXmlDocument(text.c_str(), "Tessary");
    ASSERT_TRUE(root);
    EntryFolders folders{folder, L"Meridel_5_0/", folder, L"Meridel_5_0/"};
    ReadManifestEntries(root.get(), folders, context);
  }
  // Reads the listing into a fresh record and returns what was logged.
  std::string ReadLogged(const std::string& listing) {
    record = ProductUpdate();
    record.product = &product;
    DeleteFileW(dir.Path(L"tessary.log").c_str());
    OpenLog();
    Read(listing);
    CloseLog();
    return dir.Read(L"tessary.log");
  }
  std::wstring Paths() const {
    std::wstring all;
    for (const UpdateFile& f : record.files) all += (all.empty() ? L"" : L" ") + f.path + (f.isFolder ? L"/" : L"");
    return all;
  }
};

TEST_F(Listing, FilesFoldersAndSizes) {
  dir.Write(L"Meridel\\same.txt", "same");
  dir.Write(L"Meridel\\changed.txt", "old");
  dir.Write(L"Meridel\\docs\\deep.txt", "old deep");
  Read(FileEntry("File", "same.txt", "same") + "/>" + FileEntry("File", "changed.txt", "new") + "/>" +
       FileEntry("File", "new.txt", "brand new", " location=\"shared/new.txt\"") + "/>" +
       "<File name=\"nosize.txt\" crc=\"00000001\"/>" +  // logged and left out
       "<Folder name=\"docs\">" + FileEntry("File", "deep.txt", "new deep") + "/></Folder>" +
       "<Unknown name=\"other.bin\" size=\"1\" crc=\"0\"/>");
  EXPECT_EQ(Paths(), L"Meridel_5_0/changed.txt Meridel_5_0/new.txt Meridel_5_0/docs/ Meridel_5_0/docs/deep.txt "
                     L"Meridel_5_0/other.bin");
  ASSERT_EQ(record.files.size(), 5u);
  EXPECT_EQ(record.files[1].Source(), L"shared/new.txt");
  EXPECT_EQ(record.files[0].size, 3u);
  EXPECT_EQ(record.files[0].crc, CrcOf("new"));
  // The csizes of the files that have one; other.bin has none (no copy on the site).
  EXPECT_EQ(record.downloadBytes, 2u + 5u + 5u);
  EXPECT_TRUE(record.refused.empty());
}

TEST_F(Listing, MessagesAreFilteredByTheShownList) {
  record.shownMessages = L"12,7,";
  Read("<Message id=\"2\" text=\"Two\"/><Message id=\"7\" text=\"Seven\"/><Message id=\"8\" text=\"Eight\" "
       "url=\"http://x/\"/><Message id=\"9\"/>");
  ASSERT_EQ(record.messages.size(), 1u);  // "2," is inside "12,": a plain substring search
  EXPECT_EQ(record.messages[0].id, 8);
  EXPECT_EQ(record.messages[0].text, L"Eight");
  EXPECT_TRUE(record.messages[0].hasUrl);
}

TEST_F(Listing, PluginsModulesDependenciesAndRequirements) {
  dir.Write(L"Meridel\\plugins\\viewer.w5p", "old viewer");
  dir.Write(L"Meridel\\plugins\\viewer.dat", "old data");
  dir.Write(L"Meridel\\plugins\\tools.w5p", "old tools");
  dir.Write(L"Meridel\\plugins\\broken.w5p", "cannot load");
  dir.Write(L"Meridel\\plugins\\needs.txt", "present");
  Read("<Folder name=\"plugins\">" +
       // Reports 2.0: newer on the site, fetched with its changed dependency.
       FileEntry("Plugin", "viewer.w5p", "new viewer", " version=\"2.1\">") + FileEntry("File", "viewer.dat", "new data") +
       "/></Plugin>" +
       // Reports 2.0 too: not newer, left alone.
       FileEntry("Plugin", "tools.w5p", "new tools", " version=\"2.0\"/>") +
       // A changed dependency without a copy on the site keeps the plug-in as it is.
       FileEntry("Plugin", "stuck.w5p", "stuck", " version=\"9.0\">") +
       FileEntry("File", "stuck.dat", "changed", "", false) + "/></Plugin>" +
       // Cannot be loaded: fetched again.
       FileEntry("Plugin", "broken.w5p", "fixed", " version=\"1.0\"/>") +
       // Not installed, with requirements that hold and that do not.
       FileEntry("Plugin", "extra.w5p", "extra", " requires=\"missing.txt|needs.txt\"/>") +
       FileEntry("Plugin", "other.w5p", "other", " requires=\"missing.txt\"/>") +
       // Modules: not installed and no requirement holds.
       FileEntry("Module", "mod.w5p", "module", " requires=\"module=Absent\"/>") + "</Folder>");
  EXPECT_EQ(Paths(), L"Meridel_5_0/plugins/ Meridel_5_0/plugins/viewer.w5p Meridel_5_0/plugins/viewer.dat "
                     L"Meridel_5_0/plugins/broken.w5p Meridel_5_0/plugins/extra.w5p");

  // With the no-choice flag (install) a module is fetched whether installed or not.
  record.files.clear();
  context.noChoice = true;
  Read(FileEntry("Module", "mod.w5p", "module", "/>"));
  EXPECT_EQ(Paths(), L"Meridel_5_0/mod.w5p");
}

// A requirement names a path inside the product only: one that reaches out
// of it (upwards, or from a drive) never holds, even where the file exists,
// so that a site cannot learn what lies elsewhere on this machine.
TEST_F(Listing, RequirementsNamePathsInsideTheProductOnly) {
  dir.Write(L"outside.txt", "present");
  std::wstring absolute = dir.Path(L"outside.txt");
  for (const std::string& condition :
       {std::string("..\\..\\outside.txt"), std::string("../../outside.txt"), std::string(absolute.begin(), absolute.end())}) {
    record.files.clear();
    Read("<Folder name=\"plugins\">" + FileEntry("Plugin", "extra.w5p", "extra", " requires=\"" + condition + "\"/>") +
         "</Folder>");
    EXPECT_EQ(Paths(), L"Meridel_5_0/plugins/") << condition;
  }
}

// Through the check record, plain files are compared after the listing is
// read, while their folders are listed: the outcome must not change, neither
// on the first check (every file read) nor on the next (files taken from the
// record): the same files in the same places, the same sums and refusals.
TEST_F(Listing, CheckRecordKeepsTheOutcome) {
  // Installed, and older than the record's time margin, so that the second
  // check trusts the record.
  FILETIME old;
  GetSystemTimeAsFileTime(&old);
  uint64_t ticks = (((uint64_t)old.dwHighDateTime << 32) | old.dwLowDateTime) - 3600 * 10000000ull;
  old.dwLowDateTime = (DWORD)ticks;
  old.dwHighDateTime = (DWORD)(ticks >> 32);
  const std::pair<const wchar_t*, const char*> installed[] = {
      {L"same.txt", "same"},          {L"changed.txt", "old"},          {L"docs\\deep.txt", "old deep"},
      {L"docs\\kept.txt", "kept"},    {L"docs\\more\\a.txt", "a"},      {L"plugins\\viewer.w5p", "old viewer"},
      {L"plugins\\viewer.dat", "old data"}};
  for (const auto& f : installed) {
    std::wstring name = std::wstring(L"Meridel\\") + f.first;
    dir.Write(name, f.second);
    HANDLE h = CreateFileW(dir.Path(name).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetFileTime(h, &old, nullptr, &old);
    CloseHandle(h);
  }
  std::string listing =
      FileEntry("File", "changed.txt", "new") + "/>" + FileEntry("File", "same.txt", "same") + "/>" +
      "<Folder name=\"docs\">" + FileEntry("File", "kept.txt", "kept") + "/>" +
      FileEntry("File", "deep.txt", "new deep", " location=\"shared/deep.txt\"") + "/>" +
      FileEntry("File", "top.txt", "at the top", " root=\"1\"") + "/>" +
      FileEntry("File", "far.txt", "far", " location=\"../../outside.txt\"") + "/>" +  // refused
      "<Folder name=\"more\">" + FileEntry("File", "a.txt", "a") + "/>" + FileEntry("File", "b.txt", "b") +
      "/></Folder>" + FileEntry("File", "versioned.dll", "v", " version=\"1.0\"") + "/></Folder>" +
      "<Folder name=\"plugins\">" + FileEntry("Plugin", "viewer.w5p", "new viewer", " version=\"2.1\">") +
      FileEntry("File", "viewer.dat", "new data") + "/></Plugin></Folder>" + FileEntry("File", "last.txt", "last") + "/>";
  auto outcome = [&] {
    std::wstring refused;
    for (const std::wstring& r : record.refused) refused += r + L" ";
    return Paths() + L" | " + std::to_wstring(record.downloadBytes) + L" | " + refused;
  };
  ReadLogged(listing);
  std::wstring plain = outcome();
  EXPECT_EQ(Paths(), L"Meridel_5_0/changed.txt Meridel_5_0/docs/ Meridel_5_0/docs/deep.txt Meridel_5_0/top.txt "
                     L"Meridel_5_0/docs/more/ Meridel_5_0/docs/more/b.txt Meridel_5_0/docs/versioned.dll "
                     L"Meridel_5_0/plugins/ Meridel_5_0/plugins/viewer.w5p Meridel_5_0/plugins/viewer.dat "
                     L"Meridel_5_0/last.txt");
  // Known from the record: on the first check the plug-in's dependency, read
  // when its plug-in was judged and asked again for its fetch; on the second
  // every installed file, that dependency twice.
  for (size_t known : {1u, 8u}) {
    CheckRecord checked(dir.Path(L"Meridel.5.0.check"), dir.Path(L"Meridel"), L"Meridel.5.0");
    checked.Load();
    context.checked = &checked;
    ReadLogged(listing);
    context.checked = nullptr;
    EXPECT_EQ(outcome(), plain) << known;
    EXPECT_EQ(checked.known(), known);
    EXPECT_TRUE(checked.Save());
  }
}

// Names that would reach outside the product's folder, or name a device, are
// refused and make the product incomplete; the rest is still read.
TEST_F(Listing, HostileNamesAreRefused) {
  Read(FileEntry("File", "..\\..\\escape.txt", "x") + "/>" + FileEntry("File", "CON", "x") + "/>" +
       FileEntry("File", "ok.txt", "x", " location=\"../../elsewhere\"") + "/>" +
       "<Folder name=\"C:\\Windows\">" + FileEntry("File", "a.txt", "x") + "/></Folder>" + FileEntry("File", "fine.txt", "x") +
       "/>");
  EXPECT_EQ(Paths(), L"Meridel_5_0/fine.txt");
  EXPECT_EQ(record.refused,
            (std::vector<std::wstring>{L"..\\..\\escape.txt", L"CON", L"../../elsewhere", L"C:\\Windows"}));
}

// Sizes and CRCs are read as the site builder writes them (decimal sizes up
// to 4294967295, CRCs of 1 to 8 hex digits); any other value makes the
// product incomplete instead of becoming 0 (an empty file) or 0xFFFFFFFF.
TEST_F(Listing, SizesAndCrcsMustBeNumbersInRange) {
  const char* kUnspecified = "Unspecified size and/or crc in x.txt";
  const char* kBadCsize =
      "!!! The update site names \"Meridel_5_0/x.txt\", which has a csize that is not a size; refused";
  struct {
    const char* size;
    const char* crc;
    const char* csize;  // null: none given
    const char* logged;  // null: read as below
    uint32_t readSize, readCrc;
  } cases[] = {
      {"0", "0", nullptr, nullptr, 0, 0},
      {"4294967295", "ffffffff", "4294967295", nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"007", "1A2b", "12", nullptr, 7, 0x1A2B},
      {"abc", "00000001", nullptr, kUnspecified},
      {"-1", "00000001", nullptr, kUnspecified},
      {"99999999999", "00000001", nullptr, kUnspecified},
      {"4294967296", "00000001", nullptr, kUnspecified},
      {"", "00000001", nullptr, kUnspecified},
      {" 5", "00000001", nullptr, kUnspecified},
      {"5 ", "00000001", nullptr, kUnspecified},
      {"+5", "00000001", nullptr, kUnspecified},
      {"0x5", "00000001", nullptr, kUnspecified},
      {"5", "xyz", nullptr, kUnspecified},
      {"5", "123456789", nullptr, kUnspecified},
      {"5", "", nullptr, kUnspecified},
      {"5", "-1", nullptr, kUnspecified},
      {"5", "0x1234", nullptr, kUnspecified},
      {"5", "12 ", nullptr, kUnspecified},
      {"5", "00000001", "abc", kBadCsize},
      {"5", "00000001", "-1", kBadCsize},
      {"5", "00000001", "99999999999", kBadCsize},
  };
  for (const auto& c : cases) {
    std::string entry = std::string("<File name=\"x.txt\" size=\"") + c.size + "\" crc=\"" + c.crc + "\"";
    if (c.csize) entry += std::string(" csize=\"") + c.csize + "\"";
    std::string log = ReadLogged(entry + "/>");
    SCOPED_TRACE(entry);
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      EXPECT_EQ(record.refused, std::vector<std::wstring>{L"Meridel_5_0/x.txt"});
      EXPECT_TRUE(record.files.empty());
    } else {
      ASSERT_EQ(record.files.size(), 1u);
      EXPECT_EQ(record.files[0].size, c.readSize);
      EXPECT_EQ(record.files[0].crc, c.readCrc);
      EXPECT_TRUE(record.refused.empty());
    }
  }
}

// Two entries that Windows takes for one file would both pass their checks,
// and then one would overwrite the other in staging: such a product is
// refused, naming both. One file listed twice alike (a dependency that its
// folder lists too) is fine.
TEST_F(Listing, EntriesThatWindowsTakesForOneFileAreRefused) {
  auto file = [](const std::string& name, const std::string& content) {
    return FileEntry("File", name, content) + "/>";
  };
  struct {
    const char* what;
    std::string listing;
    const char* logged;  // null: not refused
  } cases[] = {
      {"two spellings of a name", file("new1.txt", "one") + file("NEW1.TXT", "two"),
       "!!! The update site names \"Meridel_5_0/new1.txt\" and \"Meridel_5_0/NEW1.TXT\", which differ only in "
       "letter case; refused"},
      {"two spellings of a folder",
       "<Folder name=\"Docs\">" + file("a.txt", "one") + "</Folder><Folder name=\"DOCS\">" + file("b.txt", "two") +
           "</Folder>",
       "\"Meridel_5_0/Docs\" and \"Meridel_5_0/DOCS\", which differ only in letter case"},
      {"a folder in the name and as an entry",
       file("docs\\b.txt", "one") + "<Folder name=\"docs\">" + file("B.TXT", "two") + "</Folder>",
       "\"Meridel_5_0/docs/b.txt\" and \"Meridel_5_0/docs/B.TXT\", which differ only in letter case"},
      {"letters beyond ASCII", file("caf\xE9.txt", "one") + file("CAF\xC9.TXT", "two"),
       "\"Meridel_5_0/caf\xE9.txt\" and \"Meridel_5_0/CAF\xC9.TXT\", which differ only in letter case"},
      {"a file and a folder", file("docs", "one") + "<Folder name=\"docs\"></Folder>",
       "!!! The update site names \"Meridel_5_0/docs\", which it lists twice, as different files; refused"},
      {"one name, two contents", file("a.txt", "one") + file("a.txt", "two"),
       "\"Meridel_5_0/a.txt\", which it lists twice, as different files"},
      {"one file listed twice alike",
       file("a.txt", "one") + "<Folder name=\"docs\">" + file("b.txt", "two") + "</Folder>" + file("a.txt", "one") +
           "<Folder name=\"docs\">" + file("b.txt", "two") + "</Folder>",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log = ReadLogged(c.listing);
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      EXPECT_FALSE(record.refused.empty());
    } else {
      EXPECT_TRUE(record.refused.empty()) << log;
    }
  }
}

// Listings of folders nested this deep, with a file at the bottom.
std::string NestedFolders(int folders) {
  std::string text;
  for (int i = 0; i < folders; ++i) text += "<Folder name=\"a\">";
  text += FileEntry("File", "f.txt", "x") + "/>";
  for (int i = 0; i < folders; ++i) text += "</Folder>";
  return text;
}

// Entries nested deeper than a path can hold, or making a longer path than
// Windows allows, are refused with the product; 128 levels and 259
// characters are read whole.
TEST_F(Listing, PathsDeeperOrLongerThanWindowsHoldsAreRefused) {
  std::string a128;
  for (int i = 0; i < 128; ++i) a128 += "a/";
  std::string log = ReadLogged(NestedFolders(127));
  EXPECT_TRUE(record.refused.empty()) << log;
  ASSERT_EQ(record.files.size(), 128u);
  EXPECT_EQ(record.files.back().path, L"Meridel_5_0/" + std::wstring(a128.begin(), a128.end() - 2) + L"f.txt");

  log = ReadLogged(NestedFolders(128));
  EXPECT_NE(log.find("!!! The update site names \"Meridel_5_0/" + a128 +
                     "\", which holds entries nested more than 128 levels deep; refused"),
            std::string::npos)
      << log;
  EXPECT_EQ(record.refused.size(), 1u);
  EXPECT_EQ(record.files.size(), 128u);  // the folders down to the bound, none of them staged

  std::string longName(59, 'f');
  log = ReadLogged("<Folder name=\"" + std::string(200, 'd') + "\">" + FileEntry("File", longName, "x") +
                   "/></Folder>");  // 200 + 1 + 59 characters below the product
  EXPECT_NE(log.find("\"" + longName + "\", which makes a path longer than Windows allows; refused"),
            std::string::npos)
      << log;
  EXPECT_EQ(record.refused, std::vector<std::wstring>{std::wstring(longName.begin(), longName.end())});
}

// 8,000 nested folders once overflowed the stack (the process ended without
// a word); now they are refused at the bound like any nesting too deep.
TEST_F(Listing, ThousandsOfNestedFoldersAreRefused) {
  std::string log = ReadLogged(NestedFolders(8000));
  EXPECT_NE(log.find("which holds entries nested more than 128 levels deep; refused"), std::string::npos);
  EXPECT_EQ(record.refused.size(), 1u);
  EXPECT_EQ(record.files.size(), 128u);
}

// Plug-ins nested as each other's dependencies are each listed once; reading
// the nested ones during every dependency check as well doubled the work (and
// the entries) at every level.
TEST_F(Listing, NestedPluginsAreReadOnce) {
  std::string listing, closing;
  std::wstring expected;
  for (int i = 0; i < 16; ++i) {
    std::string name = "p" + std::to_string(i) + ".w5p";
    listing += FileEntry("Plugin", name, name, ">");
    closing += "</Plugin>";
    expected += (i ? L" " : L"") + (L"Meridel_5_0/" + std::wstring(name.begin(), name.end()));
  }
  Read(listing + closing);
  ASSERT_EQ(record.files.size(), 16u);
  EXPECT_EQ(Paths(), expected);
}

TEST(LocalCopies, FoundByNameSizeAndCrc) {
  ScratchFolder dir;
  dir.Write(L"other\\bin\\SHARED.DLL", "shared library");
  dir.Write(L"other\\bin\\wrong.dll", "different bytes");
  dir.Write(L"other\\\u0416\u0423\u0420.DLL", "cyrillic name");  // names fold beyond ASCII too
  UpdateList list(1);
  ProductUpdate& r = list[0];
  UpdateFile shared;
  shared.path = L"Meridel_5_0/bin/shared.dll";
  shared.size = 14;
  shared.crc = CrcOf("shared library");
  shared.compressedSize = 10;
  UpdateFile wrong = shared;
  wrong.path = L"Meridel_5_0/wrong.dll";
  wrong.size = 15;
  wrong.crc = CrcOf("not these bytes");
  UpdateFile cyrillic = shared;
  cyrillic.path = L"Meridel_5_0/\u0436\u0443\u0440.dll";
  cyrillic.size = 13;
  cyrillic.crc = CrcOf("cyrillic name");
  r.files = {shared, wrong, cyrillic};
  r.downloadBytes = 30;
  SearchLocalCopies(list, {dir.Path(L"other")});
  EXPECT_EQ(r.files[0].localCopy, dir.Path(L"other\\bin\\SHARED.DLL"));
  EXPECT_TRUE(r.files[1].localCopy.empty());
  EXPECT_EQ(r.files[2].localCopy, dir.Path(L"other\\\u0416\u0423\u0420.DLL"));
  EXPECT_EQ(r.downloadBytes, 10u);
  EXPECT_EQ(r.localBytes, 20u);
}
// A product entry for another Windows version is passed over; one for this
// Windows (as the system reports it) is matched.
TEST(ManifestProduct, WindowsVersionMustMatch) {
  ScratchFolder dir;
  dir.Write(L"Meridel\\app.exe", "program");
  ProductList products;
  products.records.push_back(std::make_unique<ProductRecord>());
  ProductRecord& p = *products.records.back();
  p.Name.Assign(L"Meridel");
  p.Version.Assign(L"5.0.2");
  p.BaseFolder.Assign(dir.Path(L"Meridel").c_str());
  p.Status = 0;
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExW(&info);
#pragma GCC diagnostic pop
  std::string here = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion);
  for (const std::string& windows : {std::string("0.9"), here}) {
    std::string text = "<Tessary><Product name=\"Meridel.5.0\" windows=\"" + windows + "\">" +
                       FileEntry("File", "a.txt", "new") + "/></Product></Tessary>";
    XmlTree root = ParseXmlDocument(text.c_str(), "Tessary");
    ASSERT_TRUE(root);
    UpdateList list;
    list.reserve(1);
    p.UpdateSelected = false;
    ReadManifestProduct(root->children[0].get(), products, list, false, L"", nullptr);
    EXPECT_EQ(list.size(), windows == here ? 1u : 0u) << windows;
    EXPECT_EQ(p.UpdateSelected, windows == here) << windows;
  }
}
}  // namespace
