// SHA-256 and ECDSA P-256 through the system's CNG (bcrypt.dll): the digests
// and the signature of a signed update site. Keys come as PEM text
// (common/key_text.h); signatures are written and read in the DER form that
// openssl's `dgst -sha256 -sign` and `-verify` use. Any thread: every object
// owns its own CNG handles.
#pragma once
#include <windows.h>
#include <bcrypt.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct EcPublicPoint;

constexpr size_t kSha256Bytes = 32;

struct Sha256Digest {
  uint8_t bytes[kSha256Bytes] = {};
  bool operator==(const Sha256Digest& o) const;
  bool operator!=(const Sha256Digest& o) const { return !(*this == o); }
};

// A running SHA-256. Every call is false once anything failed.
class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool Add(const void* data, size_t size);
  bool Finish(Sha256Digest* digest);

private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  bool failed_ = false;
};

bool Sha256OfBytes(const void* data, size_t size, Sha256Digest* digest);
// The digest and size of a whole file, read in chunks. False when it cannot
// be opened or read.
bool Sha256OfFile(const wchar_t* path, Sha256Digest* digest, uint64_t* size);

// The clock that signed sites are dated by: seconds since 1970, UTC.
uint64_t SecondsSince1970();
// How long a signed site is accepted after it was built (its serial is the
// time it was built, so no genuine serial lies further ahead than this).
constexpr uint64_t kSignedSiteLifetimeSeconds = 90ull * 24 * 60 * 60;

// One P-256 key: a private one (which also verifies) or a public one.
class SiteKey {
public:
  SiteKey() = default;
  ~SiteKey();
  SiteKey(const SiteKey&) = delete;
  SiteKey& operator=(const SiteKey&) = delete;

  // From the PEM text of a PKCS#8 "PRIVATE KEY" or a SubjectPublicKeyInfo
  // "PUBLIC KEY". False, with `problem` saying why, when it cannot be read.
  bool LoadPrivate(const std::string& pem, std::wstring* problem);
  bool LoadPublic(const std::string& pem, std::wstring* problem);

  // The DER signature of SHA-256 of `bytes` (private keys only).
  bool Sign(const std::string& bytes, std::string* signature) const;
  // Whether `signature` (DER) signs SHA-256 of `bytes`.
  bool Verify(const std::string& bytes, const std::string& signature) const;

  // SHA-256 of the public half's SubjectPublicKeyInfo DER: what
  // `openssl pkey -pubin -outform DER | sha256sum` prints for the public key
  // file. False before a key was loaded.
  bool PublicFingerprint(Sha256Digest* digest) const;

private:
  bool Import(const wchar_t* blobType, const void* blob, ULONG size);
  // A public key, or with `d` a private one.
  bool ImportP256(const EcPublicPoint& point, const uint8_t* d);
  void Close();

  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
  uint8_t public_[64] = {};  // X and Y of the loaded key
};
