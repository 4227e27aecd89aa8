// The public key of a signed update site: the string value "UpdateKey" under
// "Software\Vantrel\Tessary" in the machine root (PEM SubjectPublicKeyInfo;
// only administrators can write it). Read from both registry views, so that
// a key written for the 32-bit or the 64-bit programs is never missed: a
// key in either turns verification on. Self-contained (Windows and the key
// texts only): the updater compiles it in too. Any thread.
#pragma once
#include <string>

#include "common/site_crypto.h"

enum class UpdateKeyState {
  kNone,      // no value in either view: the site is used as it is
  kLoaded,
  kUnusable,  // a value that cannot be read is never taken for "no key"
};

// The key of this program's own view, else that of the other view. With
// `fingerprint`, the SHA-256 of the key (of its DER SubjectPublicKeyInfo,
// as `openssl pkey -pubin -outform DER | sha256sum` gives it) in hex.
UpdateKeyState ReadUpdateKey(SiteKey* key, std::wstring* problem, std::string* fingerprint = nullptr);
