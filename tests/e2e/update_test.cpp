// The real tessary.exe checking an update site served by nginx on 127.0.0.1:
// a site built by its own prepareftp, products installed here through the
// registry, the words install and internet with their questions answered,
// a hostile site, and checks that take unchanged files from the check record.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/globals.h"
#include "common/crc32.h"
#include "tests/e2e/support.h"

namespace {
const wchar_t kMakerKey[] = L"Software\\Vantrel\\";

struct UpdateTest : ::testing::Test {
  TessaryCopy tessary;  // builds the site, then checks it; staging lands beside it
  ScratchFolder installed;
  std::wstring siteName, url;

  void SetUp() override {
    int port = ServerPort();
    ASSERT_NE(port, 0) << "the web server is not running";
    siteName = UniqueSiteName(L"site");
    url = SiteUrl(port, siteName);
  }
  void TearDown() override {
    DeleteTree(ServerFolder() + L"www\\" + siteName);
  }
  std::vector<std::unique_ptr<TestProduct>> products;
  std::wstring Install(const std::wstring& name, const FileList& files) {
    products.push_back(std::make_unique<TestProduct>(installed, name, files));
    return products.back()->folder();
  }
  // The release of a product: "released" as installed, "updated" the new one.
  void Release(const std::wstring& name, const std::vector<std::pair<std::wstring, std::string>>& before,
               const std::vector<std::pair<std::wstring, std::string>>& after) {
    for (const auto& f : before) tessary.dir().Write(L"released\\" + name + L".5.0\\" + f.first, f.second);
    for (const auto& f : after) tessary.dir().Write(L"updated\\" + name + L".5.0\\" + f.first, f.second);
  }
  // Builds the site with prepareftp and puts it where nginx serves it.
  void Publish() {
    ASSERT_EQ(tessary.Run(L"prepareftp"), 0u);
    ASSERT_TRUE(MoveFileW(tessary.dir().Path(L"changes").c_str(), (ServerFolder() + L"www\\" + siteName).c_str()));
  }
  std::string Staged(const std::wstring& product, const std::wstring& file) {
    return tessary.dir().Read(product + L".5.0\\" + file);
  }
  bool StagingExists(const std::wstring& product) {
    return GetFileAttributesW(tessary.dir().Path(product + L".5.0").c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  std::string Log() { return tessary.dir().Read(L"tessary.log"); }
  // Writes a file of the site by hand (a folder served by nginx).
  void SiteFile(const std::wstring& relative, const std::string& content) {
    std::wstring site = ServerFolder() + L"www\\" + siteName + L"\\";
    std::wstring path = site + relative;
    for (size_t i = site.size() - 1; i < path.size(); ++i)
      if (path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    WriteFile(f, content.data(), (DWORD)content.size(), &put, nullptr);
    CloseHandle(f);
  }
};

const std::vector<std::pair<std::wstring, std::string>> kOld = {
    {L"a.txt", "version one of a"}, {L"docs\\same.txt", "unchanged"}, {L"big.bin", std::string(300000, 'o')}};
const std::vector<std::pair<std::wstring, std::string>> kNew = {{L"a.txt", "version two of a, longer"},
                                                                {L"docs\\same.txt", "unchanged"},
                                                                {L"big.bin", std::string(300000, 'n')},
                                                                {L"docs\\new.txt", "a new file"}};

// `install`: no question; every changed or new file is staged, verified,
// and nothing that is current is fetched.
TEST_F(UpdateTest, InstallStagesChangedFilesWithoutAsking) {
  Install(L"Alpha", kOld);
  Release(L"Alpha", kOld, kNew);
  Publish();
  ASSERT_EQ(tessary.Run(L"install -u " + url + L" -o Alpha"), 0u);
  EXPECT_EQ(Staged(L"Alpha", L"a.txt"), "version two of a, longer");
  EXPECT_TRUE(Staged(L"Alpha", L"big.bin") == std::string(300000, 'n'));
  EXPECT_EQ(Staged(L"Alpha", L"docs\\new.txt"), "a new file");
  EXPECT_EQ(GetFileAttributesW(tessary.dir().Path(L"Alpha.5.0\\docs\\same.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  std::string log = Log();
  EXPECT_NE(log.find("Remote Tessary version is " + std::string(kVersionString) + ", no need to update"), std::string::npos) << log;
  EXPECT_NE(log.find(";Internet Update - \"Alpha.5.0\" == "), std::string::npos) << log;
}

// `internet` with one product asks first; No stages nothing, Yes stages.
TEST_F(UpdateTest, InternetAsksAboutTheOneProduct) {
  Install(L"Beta", kOld);
  Release(L"Beta", kOld, kNew);
  Publish();
  DialogInfo box;
  DWORD exitCode = 0;
  ASSERT_TRUE(RunAnsweringBox(tessary, L"internet -u " + url + L" -o Beta", IDNO, &box, &exitCode));
  EXPECT_EQ(exitCode, (DWORD)kExitNotAnswered);
  EXPECT_EQ(box.caption, L"Vantrel Tessary Internet Update");
  EXPECT_EQ(box.text.rfind(L"Click Yes to download and install updates for Beta 5.0 (", 0), 0u) << box.text;
  EXPECT_FALSE(StagingExists(L"Beta"));
  EXPECT_NE(Log().find("User has aborted the Internet Update process"), std::string::npos);

  ASSERT_TRUE(RunAnsweringBox(tessary, L"internet -u " + url + L" -o Beta", IDYES, &box, &exitCode));
  EXPECT_EQ(Staged(L"Beta", L"a.txt"), "version two of a, longer");
}

// Two products to update: the selection dialog lists both; Download stages both.
TEST_F(UpdateTest, InternetOffersASelectionOfSeveralProducts) {
  Install(L"Gamma", kOld);
  Install(L"Delta", kOld);
  Release(L"Gamma", kOld, kNew);
  Release(L"Delta", kOld, kNew);
  Publish();
  DialogInfo box;
  DWORD exitCode = 0;
  ASSERT_TRUE(RunAnsweringBox(tessary, L"internet -u " + url + L" -o Gamma|Delta", IDOK, &box, &exitCode));
  EXPECT_EQ(box.caption, L"Product Updates Available for Download");
  EXPECT_EQ(Staged(L"Gamma", L"docs\\new.txt"), "a new file");
  EXPECT_EQ(Staged(L"Delta", L"docs\\new.txt"), "a new file");
}

// A site whose listing names paths outside the product: refused and logged,
// the product is not staged at all, and nothing is written outside.
TEST_F(UpdateTest, HostileSiteWritesNothingOutside) {
  Install(L"Omega", kOld);
  std::wstring site = ServerFolder() + L"www\\" + siteName + L"\\";
  CreateDirectoryW(site.c_str(), nullptr);
  SiteFile(L"tessary.xml",
        "<Tessary>\n<Product name=\"Omega.5.0\" basefolder=\"Omega_5_0\">\n"
        "<File name=\"..\\..\\..\\evil.txt\" size=\"4\" crc=\"9d1f1dbc\" csize=\"4\"/>\n"
        "<File name=\"a.txt\" size=\"4\" crc=\"d87f7e0c\" csize=\"4\" location=\"../../evil.txt\"/>\n"
        "</Product>\n</Tessary>\n");
  SiteFile(L"evil.txt", "evil");
  ASSERT_EQ(tessary.Run(L"install -u " + url + L" -o Omega"), (DWORD)kExitProductIncomplete);
  EXPECT_FALSE(StagingExists(L"Omega"));
  EXPECT_EQ(GetFileAttributesW(tessary.dir().Path(L"..\\evil.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  std::string log = Log();
  EXPECT_NE(log.find("evil.txt\", which holds \".\" or \"..\"; refused"), std::string::npos) << log;
  EXPECT_NE(log.find("is incomplete"), std::string::npos) << log;
}

// The second check takes the unchanged files from the check record that the
// first wrote beside tessary.exe; a file changed since is read and staged.
TEST_F(UpdateTest, SecondCheckUsesTheCheckRecord) {
  std::wstring folder = Install(L"Kappa", kOld);
  CrcTable table;
  Crc32Table(&table);
  // A site that lists every installed file as it is (each stored as it is).
  std::string listing;
  for (const auto& f : kOld) {
    std::wstring site = f.first;
    for (wchar_t& c : site)
      if (c == L'\\') c = L'/';
    char entry[300];
    _snprintf(entry, sizeof entry, "<File name=\"%s\" size=\"%u\" crc=\"%08x\" csize=\"%u\"/>\n",
              Narrow(site).c_str(), (unsigned)f.second.size(), Crc32(table, f.second.data(), f.second.size()),
              (unsigned)f.second.size());
    entry[299] = 0;
    listing += entry;
    SiteFile(L"Kappa_5_0\\" + f.first, f.second);
    // Installed an hour ago, as a user's files are: a file written within
    // the file system's time resolution of a check is read at the next.
    HANDLE h = CreateFileW((folder + L"\\" + f.first).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
    t.QuadPart -= 3600ull * 10000000;
    FILETIME old{t.LowPart, t.HighPart};
    SetFileTime(h, &old, nullptr, &old);
    CloseHandle(h);
  }
  SiteFile(L"tessary.xml",
           "<Tessary>\n<Product name=\"Kappa.5.0\" basefolder=\"Kappa_5_0\">\n" + listing + "</Product>\n</Tessary>\n");
  auto compared = [&]() {
    std::string log = Log();
    size_t at = log.rfind("\"Kappa.5.0\": installed files compared in ");
    if (at == std::string::npos) return std::string("no comparison logged:\n") + log;
    at = log.find(" s, ", at);
    return log.substr(at + 4, log.find('\r', at) - at - 4);
  };

  ASSERT_EQ(tessary.Run(L"install -u " + url + L" -o Kappa"), 0u);
  EXPECT_EQ(compared(), "3 read, 0 known unchanged from the check record");
  EXPECT_NE(GetFileAttributesW(tessary.dir().Path(L"Kappa.5.0.check").c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(tessary.Run(L"install -u " + url + L" -o Kappa"), 0u);
  EXPECT_EQ(compared(), "0 read, 3 known unchanged from the check record");
  EXPECT_FALSE(StagingExists(L"Kappa"));
  EXPECT_NE(Log().find("Nothing to update"), std::string::npos);

  // Changed in place with its size kept: the new write time gives it away.
  installed.Write(L"Kappa\\a.txt", "VERSION ONE OF A");
  ASSERT_EQ(tessary.Run(L"install -u " + url + L" -o Kappa"), 0u);
  EXPECT_EQ(compared(), "1 read, 2 known unchanged from the check record");
  EXPECT_EQ(Staged(L"Kappa", L"a.txt"), "version one of a") << Log();
  EXPECT_EQ(GetFileAttributesW(tessary.dir().Path(L"Kappa.5.0\\big.bin").c_str()), INVALID_FILE_ATTRIBUTES);
}
}  // namespace
