/*
 * Keeps the update serial in the registry and runs the signed-site checks on the main manifest.
 * VerifySiteSignature reads the key, fetches the detached signature and checks it against the raw
 * manifest bytes before anything is parsed. CheckSignedManifest then checks the parsed root's
 * serial, expiry and program digest against HighestSerialSeen, and stores an accepted serial
 * through RememberSerial. The serial is a decimal REG_SZ in the machine root, or in the user root
 * when the machine root cannot be written. Every refusal goes through RefuseSignedSite, which
 * records the run failure, logs it and, in interactive runs, shows it.
 */
#include "update/site_seal.h"

#include <windows.h>

#include <cstdio>
#include <utility>

#include "app/globals.h"
#include "app/log.h"
#include "app/run_outcome.h"
#include "common/handles.h"
#include "common/key_text.h"
#include "update/downloader.h"

namespace {
const wchar_t kSettingsKey[] = L"Software\\Vantrel\\Tessary";
const wchar_t kSerialValue[] = L"UpdateSerial";
const wchar_t kSignatureName[] = L"tessary.xml.sig";

uint64_t ReadSerial(HKEY root) {
  RegKey key;
  if (RegOpenKeyExW(root, kSettingsKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return 0;
  wchar_t text[32] = {};
  // The byte count stops one character short of the buffer, so the zero-filled last character
  // stays a terminator whatever the stored string holds.
  DWORD type = 0, bytes = sizeof text - sizeof(wchar_t);
  if (RegQueryValueExW(key.get(), kSerialValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return 0;
  uint64_t v = 0;
  // Only leading digits are read, at most 19, so the sum cannot overflow because 19 nines stay
  // below 2^64. "42abc" gives 42, and a value that starts with a non-digit gives 0, the same as no
  // value.
  for (const wchar_t* p = text; *p >= L'0' && *p <= L'9' && p < text + 19; ++p) v = v * 10 + (uint64_t)(*p - L'0');
  return v;
}

bool WriteSerial(HKEY root, uint64_t serial) {
  RegKey key;
  if (RegCreateKeyExW(root, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
    return false;
  wchar_t text[32];
  _snwprintf(text, 32, L"%llu", (unsigned long long)serial);
  text[31] = 0;
  return RegSetValueExW(key.get(), kSerialValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        (DWORD)((wcslen(text) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

std::wstring Number(uint64_t n) {
  wchar_t text[32];
  _snwprintf(text, 32, L"%llu", (unsigned long long)n);
  text[31] = 0;
  return text;
}
}  // namespace

uint64_t SerialToHold(uint64_t machine, uint64_t user, bool machineWritable, uint64_t now,
                      std::wstring* ignored) {
  ignored->clear();
  // A serial above this limit counts as none and is named. For example, with now 1000 and a
  // lifetime of 500, a stored 1600 becomes 0 while 1500 stands.
  const uint64_t latest = now + kSignedSiteLifetimeSeconds;
  auto usable = [&](uint64_t serial, const wchar_t* root) {
    if (serial <= latest) return serial;
    *ignored += (ignored->empty() ? L"" : L", ") + Number(serial) + L" under " + root;
    return (uint64_t)0;
  };
  machine = usable(machine, L"HKEY_LOCAL_MACHINE");
  // With a writable machine root the user's value is neither used nor checked, so it never shows
  // up in `ignored`. Otherwise the larger value wins: machine 5 and user 7 give 7.
  if (machineWritable) return machine;
  user = usable(user, L"HKEY_CURRENT_USER");
  return machine > user ? machine : user;
}

bool MachineRootWritable() {
  RegKey key;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS;
}

uint64_t HighestSerialSeen() {
  std::wstring ignored;
  uint64_t serial = SerialToHold(ReadSerial(HKEY_LOCAL_MACHINE), ReadSerial(HKEY_CURRENT_USER), MachineRootWritable(),
                                 SecondsSince1970(), &ignored);
  if (!ignored.empty())
    LogLineW(L"!!! UpdateSerial %s lies beyond the validity of any update site; ignored\n", ignored.c_str());
  return serial;
}

void RememberSerial(uint64_t serial) {
  // Only a rise is stored; an equal or lower serial leaves both roots untouched.
  if (serial <= HighestSerialSeen()) return;
  // The user root only where the machine root cannot be written: there it
  // raises the bar for this user's own runs.
  if (!WriteSerial(HKEY_LOCAL_MACHINE, serial) && !WriteSerial(HKEY_CURRENT_USER, serial))
    LogLine("!!! The update site's serial could not be stored\n");
}

namespace {
// What the verified manifest's root must say, at time `now`.
bool CheckManifestFields(const XmlNode* root, uint64_t now, uint64_t highestSeen, SignedSite* site,
                         std::wstring* failure) {
  const XmlAttribute* program = FindAttribute(root, "exesha256");
  if (!AttributeDecimal(root, "serial", &site->serial) || !AttributeDecimal(root, "expires", &site->expires) ||
      !AttributeDecimal(root, "exesize", &site->programSize) || !program ||
      !ParseHex(program->value.c_str(), site->program.bytes, kSha256Bytes)) {
    *failure = L"the signed main manifest lacks its serial, expiry or program digest";
    return false;
  }
  // Expiry includes its own second: a `now` equal to `expires` still passes.
  if (now > site->expires) {
    *failure = L"the main manifest expired (" + Number(now - site->expires) + L" seconds ago)";
    return false;
  }
  // An equal serial passes, so the same site may be offered again; only a lower one is refused.
  if (site->serial < highestSeen) {
    *failure = L"the main manifest's serial " + Number(site->serial) + L" is lower than " + Number(highestSeen) +
               L", already seen here (an older site offered again)";
    return false;
  }
  // `active` is set only after every field has passed; a failure leaves it false, although fields
  // above may already be filled.
  site->active = true;
  return true;
}
}  // namespace

bool CheckMainManifest(const SiteKey& key, const std::string& manifest, const std::string& signature,
                       const XmlNode* root, uint64_t now, uint64_t highestSeen, SignedSite* site,
                       std::wstring* failure) {
  if (!key.Verify(manifest, signature)) {
    *failure = L"the signature of the main manifest does not match it or the configured key";
    return false;
  }
  return CheckManifestFields(root, now, highestSeen, site, failure);
}

bool VerifySiteSignature(const std::string& manifest, const std::wstring& baseUrl, SignedSite* site) {
  *site = SignedSite();
  SiteKey key;
  std::wstring problem;
  switch (ReadUpdateKey(&key, &problem)) {
    case UpdateKeyState::kNone:
      // Without a key the site stays empty and inactive, and CheckSignedManifest then does
      // nothing.
      return true;
    case UpdateKeyState::kUnusable:
      RefuseSignedSite(L"the configured update key cannot be used: " + problem);
      return false;
    case UpdateKeyState::kLoaded:
      break;
  }
  std::wstring address = baseUrl + kSignatureName;
  uint32_t status = 0;
  // The fetch is capped at the largest DER signature size, so the site cannot send an unbounded
  // body here.
  const uint32_t limit = (uint32_t)kMaxDerSignature;
  std::string signature;
  if (!DownloadToMemory(address.c_str(), &status, &limit, &signature)) {
    RefuseSignedSite(L"the signature " + address + L" could not be fetched (" + DownloadErrorText(status) + L")");
    return false;
  }
  if (!key.Verify(manifest, signature)) {
    RefuseSignedSite(L"the signature of the main manifest does not match it or the configured key");
    return false;
  }
  // The signature is held but the site is not yet active: its fields wait for CheckSignedManifest
  // on the parsed root.
  site->signatureHeld = true;
  site->manifest = manifest;
  site->signature = std::move(signature);
  return true;
}

bool CheckSignedManifest(const XmlNode* root, SignedSite* site) {
  if (!site->signatureHeld) return true;
  std::wstring failure;
  // The clock and the highest serial are read at this check, not when the signature was fetched.
  if (!CheckManifestFields(root, SecondsSince1970(), HighestSerialSeen(), site, &failure)) {
    // Reset so that a site with half-filled fields is never treated as signed.
    site->active = false;
    RefuseSignedSite(failure);
    return false;
  }
  RememberSerial(site->serial);
  LogLine(";The update site is signed (serial %llu)\n", (unsigned long long)site->serial);
  return true;
}

bool MatchesDigest(const std::string& body, const Sha256Digest& digest, uint64_t size) {
  Sha256Digest got;
  // Size is compared first, so a body of the wrong length is never hashed.
  return body.size() == size && Sha256OfBytes(body.data(), body.size(), &got) && got == digest;
}

void RefuseSignedSite(const std::wstring& failure) {
  NoteRunFailure(kRunSignatureRefused);
  LogLineW(L"!!! Update refused: %s; nothing is staged, installed or handed over\n", failure.c_str());
  if (GuiMode || VerboseMode) {
    std::wstring text = L"The update was refused because the update site failed verification: " + failure +
                        L".\rNothing was installed.";
    ShowError(text.c_str());
  }
}
