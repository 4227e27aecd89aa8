#include "update/site_seal.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "common/crc32.h"
#include "common/key_text.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_keys.h"
#include "update/staged_digests.h"

namespace {
const wchar_t kSettingsKey[] = L"Software\\Vantrel\\Tessary";

// A value of the settings key in one root, as it was before the test.
class SavedValue {
public:
  SavedValue(HKEY root, const wchar_t* name, REGSAM view = 0) : root_(root), name_(name) {
    RegCreateKeyExW(root_, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key_, nullptr);
    DWORD bytes = sizeof buffer_;
    had_ = RegQueryValueExW(key_, name_, nullptr, &type_, buffer_, &bytes) == ERROR_SUCCESS;
    size_ = bytes;
    RegDeleteValueW(key_, name_);
  }
  ~SavedValue() {
    if (had_) RegSetValueExW(key_, name_, 0, type_, buffer_, size_);
    else RegDeleteValueW(key_, name_);
    RegCloseKey(key_);
  }
  void Set(DWORD type, const void* data, DWORD size) {
    RegSetValueExW(key_, name_, 0, type, static_cast<const BYTE*>(data), size);
  }
  void SetText(const std::wstring& text) { Set(REG_SZ, text.c_str(), (DWORD)((text.size() + 1) * sizeof(wchar_t))); }

private:
  HKEY root_, key_ = nullptr;
  const wchar_t* name_;
  bool had_ = false;
  DWORD type_ = 0, size_ = 0;
  BYTE buffer_[8192] = {};
};

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string Ascii(const std::wstring& s) { return std::string(s.begin(), s.end()); }

const char kManifest[] =
    "<Tessary version=\"2.1.3.6 Release\" link=\"x\" serial=\"500\" expires=\"900\" exesize=\"3\" "
    "exesha256=\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\">\n</Tessary>\n";

struct Signed {
  std::string manifest, signature;
};
Signed Sign(const std::string& manifest, const char* privateKey = kTestSitePrivateKey) {
  SiteKey key;
  std::wstring problem;
  Signed s{manifest, ""};
  EXPECT_TRUE(key.LoadPrivate(privateKey, &problem));
  EXPECT_TRUE(key.Sign(manifest, &s.signature));
  return s;
}

TEST(SignedSite, MainManifestChecks) {
  SiteKey key;
  std::wstring problem;
  ASSERT_TRUE(key.LoadPublic(kTestSitePublicKey, &problem));
  Signed good = Sign(kManifest);
  std::string altered = kManifest;
  altered.replace(altered.find("500"), 3, "900");
  std::string bare = kManifest;
  bare.erase(bare.find(" serial"), bare.find(" expires") - bare.find(" serial"));
  std::string badDigest = kManifest;
  badDigest.replace(badDigest.find("ba78"), 4, "ba7g");
  std::string signedAltered = Sign(altered).signature;

  struct Case {
    const char* name;
    std::string manifest, signature;
    uint64_t now, highestSeen;
    const wchar_t* failure;  // a word of the failure text; null: accepted
  } cases[] = {
      {"good", good.manifest, good.signature, 899, 0, nullptr},
      {"same serial again", good.manifest, good.signature, 900, 500, nullptr},
      {"a byte changed", altered, good.signature, 100, 0, L"signature"},
      {"another key", good.manifest, Sign(kManifest, kOtherPrivateKey).signature, 100, 0, L"signature"},
      {"no signature", good.manifest, "", 100, 0, L"signature"},
      {"expired", good.manifest, good.signature, 901, 0, L"expired"},
      {"older than seen", good.manifest, good.signature, 100, 501, L"lower than 501"},
      {"unsealed manifest signed", bare, Sign(bare).signature, 100, 0, L"lacks"},
      {"program digest not hex", badDigest, Sign(badDigest).signature, 100, 0, L"lacks"},
      {"signed altered serial", altered, signedAltered, 100, 0, nullptr},
  };
  for (const Case& c : cases) {
    XmlTree root = ParseXmlDocument(c.manifest.c_str(), "Tessary");
    ASSERT_TRUE(root) << c.name;
    SignedSite site;
    std::wstring failure;
    bool ok = CheckMainManifest(key, c.manifest, c.signature, root.get(), c.now, c.highestSeen, &site, &failure);
    EXPECT_EQ(ok, c.failure == nullptr) << c.name;
    EXPECT_EQ(site.active, ok) << c.name;
    if (c.failure) {
      EXPECT_NE(failure.find(c.failure), std::wstring::npos) << c.name << ": " << Ascii(failure);
    }
  }
  XmlTree root = ParseXmlDocument(kManifest, "Tessary");
  SignedSite site;
  std::wstring failure;
  ASSERT_TRUE(CheckMainManifest(key, good.manifest, good.signature, root.get(), 0, 0, &site, &failure));
  EXPECT_EQ(site.serial, 500u);
  EXPECT_EQ(site.expires, 900u);
  EXPECT_EQ(site.programSize, 3u);
  EXPECT_TRUE(MatchesDigest("abc", site.program, 3));
  EXPECT_FALSE(MatchesDigest("abd", site.program, 3));
  EXPECT_FALSE(MatchesDigest("abc", site.program, 4));
}

// Only the machine root's value counts; one that is there but unusable is
// never taken for no key.
TEST(SignedSite, UpdateKeyFromTheMachineRoot) {
  SavedValue machine(HKEY_LOCAL_MACHINE, L"UpdateKey"), user(HKEY_CURRENT_USER, L"UpdateKey");
  SiteKey key;
  std::wstring problem;
  EXPECT_EQ(ReadUpdateKey(&key, &problem), UpdateKeyState::kNone);
  user.SetText(Wide(kTestSitePublicKey));
  EXPECT_EQ(ReadUpdateKey(&key, &problem), UpdateKeyState::kNone);

  std::string oneLine = kTestSitePublicKey;
  for (char& c : oneLine)
    if (c == '\n') c = ' ';
  DWORD number = 1;
  struct Case {
    const char* name;
    DWORD type;
    std::wstring text;
    UpdateKeyState state;
  } cases[] = {
      {"PEM", REG_SZ, Wide(kTestSitePublicKey), UpdateKeyState::kLoaded},
      {"PEM on one line", REG_SZ, Wide(oneLine), UpdateKeyState::kLoaded},
      {"empty", REG_SZ, L"", UpdateKeyState::kUnusable},
      {"a private key", REG_SZ, Wide(kTestSitePrivateKey), UpdateKeyState::kUnusable},
      {"not ASCII", REG_SZ, L"\u00e9" + Wide(kTestSitePublicKey), UpdateKeyState::kUnusable},
      {"a number", REG_DWORD, L"", UpdateKeyState::kUnusable},
  };
  for (const Case& c : cases) {
    if (c.type == REG_DWORD) machine.Set(REG_DWORD, &number, sizeof number);
    else machine.SetText(c.text);
    SiteKey k;
    problem.clear();
    EXPECT_EQ(ReadUpdateKey(&k, &problem), c.state) << c.name;
    EXPECT_EQ(problem.empty(), c.state == UpdateKeyState::kLoaded) << c.name;
  }
  std::wstring huge = L"-----BEGIN PUBLIC KEY-----" + std::wstring(kMaxKeyText, L' ') + Wide(kTestSitePublicKey);
  machine.SetText(huge);
  EXPECT_EQ(ReadUpdateKey(&key, &problem), UpdateKeyState::kUnusable);
}

// A key written under either registry view of the machine root turns
// verification on (the 64-bit and the 32-bit programs see different ones);
// the fingerprint is the SHA-256 of the key's DER form.
TEST(SignedSite, UpdateKeyFromEitherRegistryView) {
  const REGSAM own = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
  const REGSAM other = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  const char kFingerprint[] = "07412e40e8bbe5626498e54a95b586c71257df96837ba6beae1a03ef5ce32cc8";
  for (REGSAM view : {own, other}) {
    SavedValue ownValue(HKEY_LOCAL_MACHINE, L"UpdateKey", own), otherValue(HKEY_LOCAL_MACHINE, L"UpdateKey", other);
    (view == own ? ownValue : otherValue).SetText(Wide(kTestSitePublicKey));
    SiteKey key;
    std::wstring problem;
    std::string fingerprint;
    EXPECT_EQ(ReadUpdateKey(&key, &problem, &fingerprint), UpdateKeyState::kLoaded) << (view == own);
    EXPECT_EQ(fingerprint, kFingerprint);
    // An unusable value in the own view is never passed over for the other.
    (view == own ? otherValue : ownValue).SetText(L"junk");
    if (view == other) EXPECT_EQ(ReadUpdateKey(&key, &problem), UpdateKeyState::kUnusable);
  }
}

// The serial a run holds sites to: a run that can write the machine root
// uses only the machine's; others may raise the bar with their own, never
// lower it; a serial beyond now plus a site's longest validity is ignored.
TEST(SignedSite, SerialToHold) {
  const uint64_t now = 1765000000, latest = now + kSignedSiteLifetimeSeconds, absurd = 18446744073709551615ull;
  struct Case {
    uint64_t machine, user;
    bool machineWritable;
    uint64_t held;
    std::wstring ignored;
  } cases[] = {
      {12, 1765000000, true, 12, L""},
      {1765000000, 12, true, 1765000000, L""},
      {12, 1765000000, false, 1765000000, L""},
      {1765000000, 12, false, 1765000000, L""},
      {12, absurd, true, 12, L""},
      {12, absurd, false, 12, L"18446744073709551615 under HKEY_CURRENT_USER"},
      {absurd, 5, true, 0, L"18446744073709551615 under HKEY_LOCAL_MACHINE"},
      {latest, latest + 1, false, latest, std::to_wstring(latest + 1) + L" under HKEY_CURRENT_USER"},
  };
  for (const Case& c : cases) {
    std::wstring ignored;
    EXPECT_EQ(SerialToHold(c.machine, c.user, c.machineWritable, now, &ignored), c.held) << c.machine << " " << c.user;
    EXPECT_EQ(ignored, c.ignored);
  }
}

// Stored values as a run that can write the machine root sees them: a user's
// serial, even an absurd one, counts for nothing; a higher serial is stored
// in the machine root.
TEST(SignedSite, StoredSerialOfTheMachineRoot) {
  SavedValue machine(HKEY_LOCAL_MACHINE, L"UpdateSerial"), user(HKEY_CURRENT_USER, L"UpdateSerial");
  EXPECT_EQ(HighestSerialSeen(), 0u);
  user.SetText(L"18446744073709551615");
  EXPECT_EQ(HighestSerialSeen(), 0u);
  user.SetText(L"1765000000");
  machine.SetText(L"12");
  EXPECT_EQ(HighestSerialSeen(), 12u);
  RememberSerial(1765000001);
  EXPECT_EQ(HighestSerialSeen(), 1765000001u);
  RememberSerial(7);
  EXPECT_EQ(HighestSerialSeen(), 1765000001u);
  user.SetText(L"junk");
  EXPECT_EQ(HighestSerialSeen(), 1765000001u);  // kept in the machine root
}
// Staged files checked on the worker: only the ones that are not what was
// listed come back, in their order, each with what is wrong (another size or
// CRC-32, or gone: not the file; the file but another SHA-256: not signed);
// stopping with work queued ends at once and reports nothing more.
TEST(StagedDigests, ReportsEveryFileThatIsNotListedAndStopsWhenTold) {
  using Outcome = StagedDigests::Outcome;
  ScratchFolder dir;
  const std::string content(3 << 20, 'x');
  Sha256Digest listed, other;
  ASSERT_TRUE(Sha256OfBytes(content.data(), content.size(), &listed));
  ASSERT_TRUE(Sha256OfBytes("y", 1, &other));
  const uint32_t crc = Crc32(SharedCrcTable(), content.data(), content.size());
  struct Case {
    const wchar_t* name;
    std::string content;
    uint64_t size;
    Sha256Digest digest;
    Outcome outcome;
  } cases[] = {
      {L"a.bin", content, content.size(), listed, Outcome::kMatches},
      {L"b.bin", content.substr(1) + "y", content.size(), listed, Outcome::kNotTheFile},
      {L"c.bin", content, content.size() + 1, listed, Outcome::kNotTheFile},
      {L"d.bin", content, content.size(), other, Outcome::kNotSigned},
      {L"e.bin", content, content.size(), listed, Outcome::kMatches},
      {nullptr, "", content.size(), listed, Outcome::kNotTheFile},
  };
  StagedDigests digests;
  std::vector<std::pair<size_t, Outcome>> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    StagedDigests::Job job;
    job.index = i;
    job.path = cases[i].name ? dir.Write(cases[i].name, cases[i].content) : dir.Path(L"gone.bin");
    job.size = cases[i].size;
    job.crc = crc;
    job.digest = cases[i].digest;
    ASSERT_TRUE(digests.Add(job));
    if (cases[i].outcome != Outcome::kMatches) expected.emplace_back(i, cases[i].outcome);
  }
  ASSERT_TRUE(digests.Wait([] {}, [] { return false; }));
  std::vector<std::pair<size_t, Outcome>> mismatched;
  for (const StagedDigests::Job& job : digests.TakeMismatches()) mismatched.emplace_back(job.index, job.outcome);
  EXPECT_EQ(expected, mismatched);
  EXPECT_TRUE(digests.TakeMismatches().empty());

  StagedDigests stopped;
  for (size_t i = 0; i < 500; ++i) {
    StagedDigests::Job job;
    job.index = i;
    job.path = dir.Path(L"b.bin");
    job.size = content.size();
    ASSERT_TRUE(stopped.Add(job));
  }
  EXPECT_FALSE(stopped.Wait([] {}, [] { return true; }));
  EXPECT_LT(stopped.TakeMismatches().size(), 500u);
  StagedDigests::Job late;
  EXPECT_FALSE(stopped.Add(late));
}

}  // namespace
