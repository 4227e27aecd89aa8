// The real tessary.exe checking an update site served by nginx on 127.0.0.1:
// a site built by its own prepareftp, products installed here through the
// registry, the words install and internet with their questions answered,
// and a hostile site.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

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
  EXPECT_NE(log.find("Remote Tessary version is 2.1.3.6 Release, no need to update"), std::string::npos) << log;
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
  EXPECT_EQ(exitCode, 0u);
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
  auto write = [&](const std::wstring& relative, const std::string& content) {
    std::wstring path = site + relative;
    for (size_t i = site.size() - 1; i < path.size(); ++i)
      if (path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    WriteFile(f, content.data(), (DWORD)content.size(), &put, nullptr);
    CloseHandle(f);
  };
  CreateDirectoryW(site.c_str(), nullptr);
  write(L"tessary.xml",
        "<Tessary>\n<Product name=\"Omega.5.0\" basefolder=\"Omega_5_0\">\n"
        "<File name=\"..\\..\\..\\evil.txt\" size=\"4\" crc=\"9d1f1dbc\" csize=\"4\"/>\n"
        "<File name=\"a.txt\" size=\"4\" crc=\"d87f7e0c\" csize=\"4\" location=\"../../evil.txt\"/>\n"
        "</Product>\n</Tessary>\n");
  write(L"evil.txt", "evil");
  ASSERT_EQ(tessary.Run(L"install -u " + url + L" -o Omega"), 0u);
  EXPECT_FALSE(StagingExists(L"Omega"));
  EXPECT_EQ(GetFileAttributesW(tessary.dir().Path(L"..\\evil.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  std::string log = Log();
  EXPECT_NE(log.find("evil.txt\", which holds \".\" or \"..\"; refused"), std::string::npos) << log;
  EXPECT_NE(log.find("is incomplete"), std::string::npos) << log;
}
}  // namespace
