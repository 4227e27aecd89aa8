// Reading manifests against installed products made here: product matching,
// every element kind, dependencies, requirements, messages, hostile names and
// local copies.
#include "update/manifest_reader.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "app/globals.h"
#include "common/crc32.h"
#include "plugins/products.h"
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

// A product folder with files; the listing is read against it.
struct Listing : ::testing::Test {
  ScratchFolder dir;
  ProductRecord product;
  ProductUpdate record;
  ManifestContext context;
  std::wstring folder;
  void SetUp() override {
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
    for (const auto& child : root->children) ReadManifestEntry(child.get(), folders, context, nullptr);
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

TEST(LocalCopies, FoundByNameSizeAndCrc) {
  ScratchFolder dir;
  dir.Write(L"other\\bin\\SHARED.DLL", "shared library");
  dir.Write(L"other\\bin\\wrong.dll", "different bytes");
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
  r.files = {shared, wrong};
  r.downloadBytes = 20;
  SearchLocalCopies(list, {dir.Path(L"other")});
  EXPECT_EQ(r.files[0].localCopy, dir.Path(L"other\\bin\\SHARED.DLL"));
  EXPECT_TRUE(r.files[1].localCopy.empty());
  EXPECT_EQ(r.downloadBytes, 10u);
  EXPECT_EQ(r.localBytes, 10u);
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
