// The checks of a signed update site on the client. A public key in the
// machine root of the settings (string value "UpdateKey" under
// "Software\Vantrel\Tessary", PEM SubjectPublicKeyInfo; users cannot change
// it) switches them on. Then the main manifest must carry a valid signature
// in "tessary.xml.sig", must not have expired, and its serial must not be
// lower than the highest one this machine has seen (value "UpdateSerial",
// kept in the machine root where writable, else in the user root; the larger
// of the two counts); product manifests, staged files and the new program
// must match the digests it lists. Any failure refuses the whole run.
// Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "common/site_crypto.h"
#include "common/xml_reader.h"

// What a verified main manifest vouches for.
struct SignedSite {
  bool active = false;  // a key is configured: every digest below is required
  uint64_t serial = 0;
  uint64_t expires = 0;
  Sha256Digest program;
  uint64_t programSize = 0;
};

enum class UpdateKeyState {
  kNone,      // no value: the site is used as it is
  kLoaded,
  kUnusable,  // a value that cannot be read is never taken for "no key"
};
UpdateKeyState ReadUpdateKey(SiteKey* key, std::wstring* problem);

// The highest serial stored in either root, and storing a higher one.
uint64_t HighestSerialSeen();
void RememberSerial(uint64_t serial);

// The checks of the main manifest's bytes, its signature (DER), and its parsed
// root, at time `now` (seconds since 1970, UTC) against the highest serial
// seen. True with `site` filled; false with `failure` naming what failed.
bool CheckMainManifest(const SiteKey& key, const std::string& manifest, const std::string& signature,
                       const XmlNode* root, uint64_t now, uint64_t highestSeen, SignedSite* site,
                       std::wstring* failure);

// The whole check of a run's main manifest fetched from `baseUrl`: reads the
// key, fetches the signature and checks; stores the serial once accepted.
// True when the run may go on (`site->active` tells whether it is signed);
// false when it is refused (already logged and shown).
bool VerifySiteManifest(const std::string& manifest, const XmlNode* root, const std::wstring& baseUrl,
                        SignedSite* site);

// Whether a fetched body has the size and SHA-256 listed for it.
bool MatchesDigest(const std::string& body, const Sha256Digest& digest, uint64_t size);

// Reports a refused run: a log line, and in interactive runs a message.
void RefuseSignedSite(const std::wstring& failure);
