// The checks of a signed update site on the client. A public key in the
// machine root of the settings (string value "UpdateKey" under
// "Software\Vantrel\Tessary", PEM SubjectPublicKeyInfo, in either registry
// view; users cannot change it) switches them on. Then the main manifest must
// carry a valid signature in "tessary.xml.sig", must not have expired, and
// its serial must not be lower than the highest one seen (value
// "UpdateSerial", see SerialToHold); product manifests, staged files and the new program
// must match the digests it lists. Any failure refuses the whole run.
// Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "common/site_crypto.h"
#include "common/update_key.h"
#include "common/xml_reader.h"

// What a verified main manifest vouches for.
struct SignedSite {
  bool active = false;  // a key is configured: every digest below is required
  bool signatureHeld = false;  // the signature held; the manifest's fields are not checked yet
  uint64_t serial = 0;
  uint64_t expires = 0;
  Sha256Digest program;
  uint64_t programSize = 0;
  // The main manifest and its signature as fetched: handed to the updater
  // with the new program, which checks them itself.
  std::string manifest;
  std::string signature;
};

// The serial below which no site is accepted, from the machine root's and
// the user root's "UpdateSerial". A run that can write the machine root uses
// the machine's alone: a user's value may raise the bar for that user's own
// runs, never lower or freeze the machine's. A serial beyond `now` plus the
// longest validity of a site was never genuine: it counts as none and is
// named in `ignored` (empty otherwise).
uint64_t SerialToHold(uint64_t machine, uint64_t user, bool machineWritable, uint64_t now,
                      std::wstring* ignored);
// SerialToHold of the stored values now (an ignored one is logged), and
// storing a higher one: in the machine root where it can be written.
uint64_t HighestSerialSeen();
void RememberSerial(uint64_t serial);

// The checks of the main manifest's bytes, its signature (DER), and its parsed
// root, at time `now` (seconds since 1970, UTC) against the highest serial
// seen. True with `site` filled; false with `failure` naming what failed.
bool CheckMainManifest(const SiteKey& key, const std::string& manifest, const std::string& signature,
                       const XmlNode* root, uint64_t now, uint64_t highestSeen, SignedSite* site,
                       std::wstring* failure);

// The check of a run's main manifest fetched from `baseUrl`, in two halves.
// The first, before the manifest is parsed at all: reads the key and, with
// one, fetches the signature and checks it against the manifest's bytes, so
// that nothing an unverified site sends is ever parsed. The second, on the
// parsed root of a manifest whose signature held (nothing without a key):
// expiry, serial and program digest; the serial is stored once accepted.
// Each is true when the run may go on (`site->active` then tells whether it
// is signed) and false when it is refused (already logged and shown).
bool VerifySiteSignature(const std::string& manifest, const std::wstring& baseUrl, SignedSite* site);
bool CheckSignedManifest(const XmlNode* root, SignedSite* site);

// Whether a fetched body has the size and SHA-256 listed for it.
bool MatchesDigest(const std::string& body, const Sha256Digest& digest, uint64_t size);

// Reports a refused run: a log line, and in interactive runs a message.
void RefuseSignedSite(const std::wstring& failure);
