// Signed update sites end to end: prepareftp signs with a key file, the real
// tessary.exe checks the site served by nginx on 127.0.0.1 against the key in
// the machine root. Every kind of tampering refuses the whole run, leaving
// nothing staged and the product as it was; a good site installs.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <psapi.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/compressed_file.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/site_crypto.h"
#include "tests/e2e/support.h"
#include "tests/support/test_keys.h"
#include "update/check_record_format.h"

namespace {
const wchar_t kSettingsKey[] = L"Software\\Vantrel\\Tessary";

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A settings value as it was before the test, put back afterwards.
class KeptValue {
public:
  KeptValue(HKEY root, const wchar_t* name) : root_(root), name_(name) {
    had_ = ReadRegString(root_, kSettingsKey, name_, &old_);
    Clear();
  }
  ~KeptValue() {
    if (had_) WriteRegString(root_, kSettingsKey, name_, old_);
    else Clear();
  }
  void Set(const std::wstring& value) { WriteRegString(root_, kSettingsKey, name_, value); }
  void Clear() { DeleteRegValue(root_, kSettingsKey, name_); }

private:
  HKEY root_;
  const wchar_t* name_;
  bool had_ = false;
  std::wstring old_;
};

// Other bytes of the same length and CRC-32: `change` at the start, and the
// last four bytes chosen to cancel its effect on the CRC (which is linear in
// the bits of equal-length texts), so only a stronger digest tells them apart.
std::string SameCrcOtherBytes(const std::string& original, const std::string& change) {
  CrcTable table;
  Crc32Table(&table);
  auto crc = [&](const std::string& s) { return Crc32(table, s.data(), s.size()); };
  std::string forged = original;
  forged.replace(0, change.size(), change);
  size_t tail = forged.size() - 4;
  uint32_t base = crc(forged), basis[32] = {}, flips[32] = {};
  for (uint32_t bit = 0; bit < 32; ++bit) {
    std::string flipped = forged;
    flipped[tail + bit / 8] ^= (char)(1 << (bit % 8));
    uint32_t effect = crc(flipped) ^ base, chosen = 1u << bit;
    for (int b = 31; b >= 0 && effect; --b) {
      if (!(effect >> b & 1)) continue;
      if (!basis[b]) {
        basis[b] = effect;
        flips[b] = chosen;
        break;
      }
      effect ^= basis[b];
      chosen ^= flips[b];
    }
  }
  uint32_t wanted = base ^ crc(original), chosen = 0;
  for (int b = 31; b >= 0; --b)
    if (wanted >> b & 1) {
      wanted ^= basis[b];
      chosen ^= flips[b];
    }
  for (uint32_t bit = 0; bit < 32; ++bit)
    if (chosen >> bit & 1) forged[tail + bit / 8] ^= (char)(1 << (bit % 8));
  return forged;
}

const FileList kOld = {{L"a.txt", "version one of a, as released"}, {L"docs\\same.txt", "unchanged"}};
const FileList kNew = {{L"a.txt", "version two of a, longer than one"},
                       {L"docs\\same.txt", "unchanged"},
                       {L"docs\\new.txt", "a new file"}};

struct SignedSiteTest : ::testing::Test {
  TessaryCopy tessary;
  ScratchFolder installed, pristine;
  std::wstring siteName, url;
  std::unique_ptr<TestProduct> product;
  KeptValue key{HKEY_LOCAL_MACHINE, L"UpdateKey"};
  KeptValue machineSerial{HKEY_LOCAL_MACHINE, L"UpdateSerial"}, userSerial{HKEY_CURRENT_USER, L"UpdateSerial"};

  void SetUp() override {
    int port = ServerPort();
    ASSERT_NE(port, 0) << "the web server is not running";
    siteName = UniqueSiteName(L"signed");
    url = SiteUrl(port, siteName);
    product = std::make_unique<TestProduct>(installed, L"Alpha", kOld);
    for (const auto& f : kOld) tessary.dir().Write(L"released\\Alpha.5.0\\" + f.first, f.second);
    for (const auto& f : kNew) tessary.dir().Write(L"updated\\Alpha.5.0\\" + f.first, f.second);
    tessary.dir().Write(L"site.key", kTestSitePrivateKey);
  }
  void TearDown() override { DeleteTree(Site()); }

  std::wstring Site() const { return ServerFolder() + L"www\\" + siteName; }
  // Builds the signed site once, kept aside so that each case starts from it.
  void Build() {
    ASSERT_EQ(tessary.Run(L"prepareftp -k site.key"), 0u);
    // The fingerprint openssl gives for the public key file.
    std::string log = tessary.dir().Read(L"tessary.log");
    EXPECT_NE(log.find(";The update site is signed with the key of SHA-256 fingerprint "
                       "07412e40e8bbe5626498e54a95b586c71257df96837ba6beae1a03ef5ce32cc8 (its public half), serial "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" UTC ("), std::string::npos) << log;
    CopyTree(tessary.dir().Path(L"changes"), pristine.path());
  }
  void Serve() {
    DeleteTree(Site());
    CopyTree(pristine.path(), Site());
  }
  std::string ReadSite(const std::wstring& relative) {
    std::string bytes;
    ReadWholeFile((Site() + L"\\" + relative).c_str(), bytes);
    RestoreBuffer(bytes);
    return bytes;
  }
  void WriteSite(const std::wstring& relative, const std::string& bytes) {
    ASSERT_TRUE(ReplaceFileContent((Site() + L"\\" + relative).c_str(), bytes.data(), bytes.size()));
  }
  // The main manifest changed and signed again with the site's own key.
  void Resign(const std::string& manifest) {
    SiteKey site;
    std::wstring problem;
    std::string signature;
    ASSERT_TRUE(site.LoadPrivate(kTestSitePrivateKey, &problem));
    ASSERT_TRUE(site.Sign(manifest, &signature));
    WriteSite(L"tessary.xml", manifest);
    WriteSite(L"tessary.xml.sig", signature);
  }
  uint64_t Serial() {
    std::string manifest = ReadSite(L"tessary.xml");
    size_t at = manifest.find(" serial=\"");
    return at == std::string::npos ? 0 : std::stoull(manifest.substr(at + 9));
  }
  // Runs check and installation, which end with `exitCode`; returns what
  // this run added to the log.
  std::string CheckAndInstall(DWORD exitCode = 0) {
    std::string before = tessary.dir().Read(L"tessary.log");
    EXPECT_EQ(tessary.Run(L"install update -u " + url + L" -o Alpha", 120000), exitCode);
    return tessary.dir().Read(L"tessary.log").substr(before.size());
  }
  bool Staged() {
    return GetFileAttributesW(tessary.dir().Path(L"Alpha.5.0").c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

TEST_F(SignedSiteTest, EveryTamperingRefusesTheRunAndAGoodSiteInstalls) {
  ASSERT_NO_FATAL_FAILURE(Build());
  Serve();
  std::string productManifest = ReadSite(L"Alpha_5_0\\updates.xml");
  EXPECT_NE(productManifest.find("<File name=\"a.txt\" size=\"33\" crc=\""), std::string::npos) << productManifest;
  EXPECT_NE(productManifest.find("\" sha256=\""), std::string::npos) << productManifest;
  uint64_t serial = Serial();
  ASSERT_GT(serial, 1700000000u);
  Tree untouched = Snapshot(product->folder());

  struct Case {
    const char* name;
    std::function<void()> tamper;
    const char* failure;  // part of the log's refusal line
  } cases[] = {
      {"main manifest changed",
       [&] { WriteSite(L"tessary.xml", ReadSite(L"tessary.xml") + " "); },
       "signature of the main manifest does not match"},
      {"product manifest changed",
       [&] {
         std::string m = productManifest;
         m.replace(m.find("size=\"33\""), 9, "size=\"34\"");
         WriteSite(L"Alpha_5_0\\updates.xml", m);
       },
       "is not the product manifest that the main manifest lists"},
      {"file with the same size and CRC-32",
       [&] { WriteSite(L"Alpha_5_0\\a.txt", SameCrcOtherBytes(kNew[0].second, "EVIL")); },
       "a.txt is not the one the signed update site lists"},
      {"older site offered again", [&] { machineSerial.Set(std::to_wstring(serial + 1)); }, "already seen here"},
      {"expired",
       [&] {
         std::string m = ReadSite(L"tessary.xml");
         size_t at = m.find(" expires=\"") + 10;
         m.replace(at, m.find('"', at) - at, "1");
         Resign(m);
       },
       "the main manifest expired"},
      {"another key configured", [&] { key.Set(Wide(kOtherPublicKey)); }, "signature of the main manifest"},
      {"signature missing", [&] { DeleteFileW((Site() + L"\\tessary.xml.sig").c_str()); }, "could not be fetched"},
      {"key unreadable", [&] { key.Set(L"-----BEGIN PUBLIC KEY----- AAAA -----END PUBLIC KEY-----"); },
       "the configured update key cannot be used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve();
    key.Set(Wide(kTestSitePublicKey));
    machineSerial.Clear();
    userSerial.Clear();
    c.tamper();
    std::string log = CheckAndInstall(kExitSignatureRefused);
    EXPECT_NE(log.find("!!! Update refused: "), std::string::npos) << log;
    EXPECT_NE(log.find(c.failure), std::string::npos) << log;
    EXPECT_FALSE(Staged());
    EXPECT_TRUE(Snapshot(product->folder()) == untouched);
  }

  Serve();
  key.Set(Wide(kTestSitePublicKey));
  machineSerial.Clear();
  // A user's serial, here the largest there is, never holds back a run that
  // can write the machine root.
  userSerial.Set(L"18446744073709551615");
  std::string log = CheckAndInstall();
  EXPECT_EQ(log.find("Update refused"), std::string::npos) << log;
  EXPECT_NE(log.find(";The update site is signed (serial " + std::to_string(serial) + ")"), std::string::npos) << log;
  // The run's header names the key that verifies it (the SHA-256 of its DER form).
  EXPECT_NE(log.find(";Update sites are verified with the key of SHA-256 "
                     "07412e40e8bbe5626498e54a95b586c71257df96837ba6beae1a03ef5ce32cc8\r\n"),
            std::string::npos)
      << log;
  Tree now = Snapshot(product->folder());
  EXPECT_EQ(now[L"a.txt"], kNew[0].second);
  EXPECT_EQ(now[L"docs\\new.txt"], kNew[2].second);
  std::wstring stored;
  ASSERT_TRUE(ReadRegString(HKEY_LOCAL_MACHINE, kSettingsKey, L"UpdateSerial", &stored));
  EXPECT_EQ(stored, std::to_wstring(serial));
}

// A file found on this machine with the listed name, size and CRC-32 but other
// bytes only saves a download when it is the signed file: here it is not, so
// the file comes from the site and the run goes on.
TEST_F(SignedSiteTest, ALocalCopyEqualInCrcAloneGivesWayToTheSite) {
  ASSERT_NO_FATAL_FAILURE(Build());
  Serve();
  key.Set(Wide(kTestSitePublicKey));
  std::wstring decoy = product->Path(L"spare\\new.txt");
  CreateDirectoryW(product->Path(L"spare").c_str(), nullptr);
  std::string forged = SameCrcOtherBytes(kNew[2].second, "EV");
  ASSERT_TRUE(ReplaceFileContent(decoy.c_str(), forged.data(), forged.size()));
  std::string log = CheckAndInstall();
  EXPECT_NE(log.find(Narrow(decoy) + " == "), std::string::npos) << log;
  EXPECT_NE(log.find("The local copy " + Narrow(decoy) + " is not the file the signed update site lists"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Update refused"), std::string::npos) << log;
  Tree now = Snapshot(product->folder());
  EXPECT_EQ(now[L"docs\\new.txt"], kNew[2].second);
  EXPECT_EQ(now[L"spare\\new.txt"], forged);
}

// A checked run killed at many moments while it stages: the staging folder is
// then either missing or holds the whole checked update, so an installation
// that follows gives the old product or the new one, never a part of it, and
// a later run stages and installs the rest.
TEST_F(SignedSiteTest, KilledWhileStagingLeavesTheWholeCheckedUpdateOrNone) {
  // Files large enough, and not compressible, that staging takes a while.
  uint32_t seed = 12345;
  FileList release = kNew;
  for (int i = 0; i < 10; ++i) {
    std::string bytes(3 << 20, '\0');
    for (char& c : bytes) c = (char)((seed = seed * 1103515245u + 12345u) >> 23);
    release.push_back({L"big\\b" + std::to_wstring(i) + L".bin", bytes});
  }
  for (size_t i = kNew.size(); i < release.size(); ++i)
    tessary.dir().Write(L"updated\\Alpha.5.0\\" + release[i].first, release[i].second);
  ASSERT_NO_FATAL_FAILURE(Build());
  Serve();
  key.Set(Wide(kTestSitePublicKey));
  std::wstring staging = tessary.dir().Path(L"Alpha.5.0"), pending = staging + L".$staging$";
  Tree old = Snapshot(product->folder()), fresh = old;
  for (const auto& f : release) fresh[f.first] = f.second;

  // The whole run once, for the moment its staging is complete.
  DWORD start = GetTickCount(), length = 0;
  HANDLE first = tessary.Start(L"install -u " + url + L" -o Alpha");
  ASSERT_NE(first, nullptr);
  while (WaitForSingleObject(first, 5) == WAIT_TIMEOUT && length == 0)
    if (GetFileAttributesW(staging.c_str()) != INVALID_FILE_ATTRIBUTES) length = GetTickCount() - start;
  WaitForSingleObject(first, 120000);
  CloseHandle(first);
  if (length == 0) length = GetTickCount() - start;
  Tree whole = Snapshot(staging);
  ASSERT_EQ(whole.size(), release.size() - 1) << "every changed file staged";

  // Kill points over the run up to a little after the staging completes.
  const int points = 8;
  length += length / 4;
  int insideStaging = 0, staged = 0;
  for (int k = 0; k < points; ++k) {
    DWORD delay = (DWORD)((length * (2 * k + 1)) / (2 * points));
    SCOPED_TRACE("kill after " + std::to_string(delay) + " ms of " + std::to_string(length));
    DeleteTree(staging);
    product.reset();
    DeleteTree(installed.Path(L"Alpha"));
    product = std::make_unique<TestProduct>(installed, L"Alpha", kOld);
    HANDLE process = tessary.Start(L"install -u " + url + L" -o Alpha");
    ASSERT_NE(process, nullptr);
    Sleep(delay);
    TerminateProcess(process, 9);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
    if (GetFileAttributesW(pending.c_str()) != INVALID_FILE_ATTRIBUTES) ++insideStaging;
    bool hasStaging = GetFileAttributesW(staging.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (hasStaging) {
      ++staged;
      EXPECT_TRUE(Snapshot(staging) == whole) << "a staging folder holds the whole checked update";
    }
    EXPECT_EQ(tessary.Run(L"update -o Alpha", 120000), 0u);
    EXPECT_TRUE(Snapshot(product->folder()) == (hasStaging ? fresh : old));
    std::string log = CheckAndInstall();
    EXPECT_EQ(log.find("Update refused"), std::string::npos) << log;
    EXPECT_TRUE(Snapshot(product->folder()) == fresh);
    EXPECT_EQ(GetFileAttributesW(pending.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  printf("%d kill points over a checked staging of %lu ms; %d inside the staging, %d after it\n", points, length,
         insideStaging, staged);
}

// A check record forged as a local user would (the changed file's new
// figures, the genuine CRC-32, the checksum made right) does not hide the
// change from a signed check when the record lies where more users may write
// than may change the product, or holds no SHA-256: the file is read, found
// changed and repaired.
TEST_F(SignedSiteTest, AForgedCheckRecordHidesNoChangedFile) {
  ASSERT_NO_FATAL_FAILURE(Build());
  Serve();
  key.Set(Wide(kTestSitePublicKey));
  std::string log = CheckAndInstall();
  ASSERT_EQ(log.find("Update refused"), std::string::npos) << log;
  const std::wstring changed = product->Path(L"a.txt"), record = tessary.dir().Path(L"Alpha.5.0.check");
  CheckRecordData genuine;
  genuine.owner = L"Alpha.5.0";
  genuine.folder = product->folder();
  CharUpperBuffW(&genuine.folder[0], (DWORD)genuine.folder.size());
  CrcTable table;
  Crc32Table(&table);
  const std::string& good = kNew[0].second;
  Sha256Digest goodSha;
  ASSERT_TRUE(Sha256OfBytes(good.data(), good.size(), &goodSha));
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t hour = 3600ull * 10000000, ticks = ((uint64_t)now.dwHighDateTime << 32 | now.dwLowDateTime) - hour;

  struct Case {
    const char* name;
    bool withSha256;
    bool openFolder;  // the program's folder opened to everyone
  } cases[] = {
      {"no SHA-256, as an unsigned check records", false, false},
      {"the listed SHA-256, in a folder everyone may write", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Other bytes of the same size, written an hour ago as far as the file
    // system can tell.
    std::string other(good.size(), 'X');
    ASSERT_TRUE(ReplaceFileContent(changed.c_str(), other.data(), other.size()));
    HANDLE h = CreateFileW(changed.c_str(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME old{(DWORD)ticks, (DWORD)(ticks >> 32)};
    SetFileTime(h, &old, nullptr, &old);
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    CloseHandle(h);
    CheckRecordData forged = genuine;
    forged.checkTime = ticks + hour / 2;
    CheckedFile& f = forged.files[L"A.TXT"];
    f.size = good.size();
    f.lastWrite = ticks;
    f.creation = (uint64_t)info.ftCreationTime.dwHighDateTime << 32 | info.ftCreationTime.dwLowDateTime;
    f.fileIndex = (uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    f.volume = info.dwVolumeSerialNumber;
    f.crc = Crc32(table, good.data(), good.size());
    f.hasSha256 = c.withSha256;
    memcpy(f.sha256.data(), goodSha.bytes, kSha256Bytes);
    if (c.openFolder) {
      EXPECT_EQ(OpenToEveryone(tessary.folder().substr(0, tessary.folder().size() - 1)), (DWORD)ERROR_SUCCESS);
    }
    std::string bytes = FormatCheckRecord(forged);
    ASSERT_TRUE(ReplaceFileContent(record.c_str(), bytes.data(), bytes.size()));
    log = CheckAndInstall();
    EXPECT_EQ(log.find("Update refused"), std::string::npos) << log;
    EXPECT_EQ(Snapshot(product->folder())[L"a.txt"], good) << log;
  }
}

// Clients without a key read a signed site as any other: the new attributes
// are ignored and the update installs.
TEST_F(SignedSiteTest, ClientWithoutKeyInstallsASignedSite) {
  ASSERT_NO_FATAL_FAILURE(Build());
  Serve();
  std::string log = CheckAndInstall();
  EXPECT_NE(log.find(";Update sites are not verified (no UpdateKey)\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("update site is signed"), std::string::npos) << log;
  EXPECT_EQ(log.find("Update refused"), std::string::npos) << log;
  EXPECT_EQ(Snapshot(product->folder())[L"a.txt"], kNew[0].second);
}

// A small compressed main manifest that restores to megabytes of "<a/>": it
// is refused with a log line, within bounded memory (the peak working set of
// the run, taken while its last box is shown): past the most a manifest may
// restore to, or past what the XML reader takes. With a key, nothing is
// parsed before the signature is checked, and here there is none.
TEST_F(SignedSiteTest, ManifestBombIsRefusedWithinBoundedMemory) {
  auto bomb = [](size_t megabytes) {
    std::string text = "<Tessary version=\"1\">";
    text.reserve((megabytes << 20) + 64);
    while (text.size() < (megabytes << 20)) text += "<a/>";
    text += "</Tessary>";
    std::string stream;
    EXPECT_TRUE(CompressStream(text.data(), text.size(), text.size(), stream));
    return stream;
  };
  const std::string large = bomb(17), small = bomb(3);
  struct Case {
    const char* name;
    const std::string* served;
    bool keyed;
    const char* logged;  // null: the reader's line must not be there
    DWORD exitCode;
  } cases[] = {
      {"past the restore limit", &large, false, "is damaged or larger than 16777216 bytes, the most a manifest",
       kExitSiteFailed},
      {"past the reader's limit", &small, false, "holds more than 500000 elements and attributes", kExitSiteFailed},
      {"with a key and no signature", &small, true, nullptr, kExitSignatureRefused},
  };
  CreateDirectoryW(Site().c_str(), nullptr);
  const SIZE_T bound = 256u << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.keyed) key.Set(Wide(kTestSitePublicKey));
    else key.Clear();
    WriteSite(L"tessary.xml", *c.served);
    std::string before = tessary.dir().Read(L"tessary.log");
    HANDLE run = tessary.Start(L"install verbose -u " + url + L" -o Alpha");
    ASSERT_NE(run, nullptr);
    DialogInfo box;
    ASSERT_TRUE(WaitForDialog(GetProcessId(run), &box, 120000));
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    ASSERT_TRUE(GetProcessMemoryInfo(run, &counters, sizeof counters));
    PressButton(box.window, IDOK);
    EXPECT_EQ(WaitExit(run, 60000), c.exitCode);
    EXPECT_LT(counters.PeakWorkingSetSize, bound) << counters.PeakWorkingSetSize / (1 << 20) << " MB";
    printf("%s: peak working set %u MB\n", c.name, (unsigned)(counters.PeakWorkingSetSize >> 20));
    std::string log = tessary.dir().Read(L"tessary.log").substr(before.size());
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("elements and attributes"), std::string::npos) << log;
      EXPECT_NE(log.find("!!! Update refused: the signature"), std::string::npos) << log;
    }
    EXPECT_FALSE(Staged());
  }
}
}  // namespace

namespace {
// A key file that cannot sign stops prepareftp before it writes anything.
TEST_F(SignedSiteTest, UnusableKeyFileBuildsNoSite) {
  tessary.dir().Write(L"public.pem", kTestSitePublicKey);
  tessary.dir().Write(L"sec1.pem",
                      "-----BEGIN EC PRIVATE KEY-----\n"
                      "MHcCAQEEIGgfS/idJraCW50D7GaQPmZn54qpqbbbwtmgCP8bY0N0oAoGCCqGSM49\n"
                      "AwEHoUQDQgAE/4ui9GSeFa2LjsSUvhLhHn+U4ai2/I3cwJ2+o/m00ZC/0n8PTjlJ\n"
                      "fCE91Egk/hMR5+QJFXO8JNq0QENb0oalYQ==\n"
                      "-----END EC PRIVATE KEY-----\n");
  struct Case {
    const wchar_t* file;
    const wchar_t* problem;
  } cases[] = {
      {L"missing.pem", L"it cannot be read"},
      {L"public.pem", L"it holds no unencrypted PKCS#8 private key"},
      {L"sec1.pem", L"it holds no unencrypted PKCS#8 private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.file));
    DialogInfo box;
    DWORD exitCode = 0;
    ASSERT_TRUE(RunAnsweringBox(tessary, std::wstring(L"prepareftp -k ") + c.file, IDOK, &box, &exitCode));
    EXPECT_EQ(exitCode, (DWORD)kExitBuildFailed);
    std::wstring said = L"The signing key \"" + std::wstring(c.file) + L"\" cannot be used: " + c.problem;
    EXPECT_EQ(box.text.find(said), 0u) << Narrow(box.text);
    EXPECT_NE(box.text.find(L"No update site was built."), std::wstring::npos) << Narrow(box.text);
    for (const wchar_t* folder : {L"changes", L"changes.$$$"})
      EXPECT_EQ(GetFileAttributesW(tessary.dir().Path(folder).c_str()), INVALID_FILE_ATTRIBUTES) << Narrow(folder);
  }
}
}  // namespace
