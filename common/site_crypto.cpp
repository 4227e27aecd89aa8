/*
 * Wraps CNG to give SHA-256 hashing and P-256 ECDSA keys. Sha256 holds a provider handle, a hash
 * handle and a sticky failure flag; Sha256OfBytes and Sha256OfFile feed data through it. SiteKey
 * parses PEM with the key_text helpers and turns the result into a CNG key blob. It keeps the
 * public X and Y so it can give a fingerprint. It signs and verifies SHA-256 digests, converting
 * between CNG's raw r and s and the DER form.
 */
#include "common/site_crypto.h"

#include <cstring>
#include <vector>

#include "common/handles.h"
#include "common/key_text.h"

namespace {
// CNG returns NTSTATUS codes, and zero or any other non-negative value counts as success.
bool Succeeded(NTSTATUS status) { return status >= 0; }

// Big files are hashed in pieces of this size.
constexpr DWORD kFileChunk = 1u << 20;
}  // namespace

bool Sha256Digest::operator==(const Sha256Digest& o) const { return memcmp(bytes, o.bytes, sizeof bytes) == 0; }

Sha256::Sha256() {
  // The || stops at the first failure, so when the provider cannot be opened hash_ stays null. The
  // destructor releases only the handles that are set.
  failed_ = !Succeeded(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
            !Succeeded(BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() {
  if (hash_) BCryptDestroyHash(hash_);
  if (algorithm_) BCryptCloseAlgorithmProvider(algorithm_, 0);
}

bool Sha256::Add(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (!failed_ && size > 0) {
    // BCryptHashData takes a ULONG length, so the input goes in pieces of at most 1 GiB. For
    // example, 3 GiB is fed as three calls.
    ULONG piece = size > 0x40000000u ? 0x40000000u : (ULONG)size;
    failed_ = !Succeeded(BCryptHashData(hash_, const_cast<PUCHAR>(p), piece, 0));
    p += piece;
    size -= piece;
  }
  return !failed_;
}

bool Sha256::Finish(Sha256Digest* digest) {
  if (!failed_) failed_ = !Succeeded(BCryptFinishHash(hash_, digest->bytes, kSha256Bytes, 0));
  // A finished hash takes no more data.
  bool ok = !failed_;
  // After this, both Add and a second Finish return false.
  failed_ = true;
  return ok;
}

bool Sha256OfBytes(const void* data, size_t size, Sha256Digest* digest) {
  Sha256 hash;
  return hash.Add(data, size) && hash.Finish(digest);
}

bool Sha256OfFile(const wchar_t* path, Sha256Digest* digest, uint64_t* size) {
  FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr));
  if (!file) return false;
  Sha256 hash;
  std::vector<uint8_t> buffer(kFileChunk);
  uint64_t total = 0;
  for (;;) {
    DWORD got = 0;
    // A read error fails the whole digest. A successful read of zero bytes marks the end of the
    // file.
    if (!ReadFile(file.get(), buffer.data(), kFileChunk, &got, nullptr)) return false;
    if (got == 0) break;
    if (!hash.Add(buffer.data(), got)) return false;
    total += got;
  }
  if (size) *size = total;
  return hash.Finish(digest);
}

uint64_t SecondsSince1970() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  uint64_t ticks = (uint64_t)now.dwHighDateTime << 32 | now.dwLowDateTime;
  // FILETIME counts 100-ns ticks since 1601. Dividing by 10^7 gives seconds, and subtracting
  // 11644473600 moves the start to 1970, so 116444736000000000 ticks gives 0.
  return ticks / 10000000u - 11644473600ull;
}

SiteKey::~SiteKey() { Close(); }

void SiteKey::Close() {
  if (key_) BCryptDestroyKey(key_);
  if (algorithm_) BCryptCloseAlgorithmProvider(algorithm_, 0);
  key_ = nullptr;
  algorithm_ = nullptr;
}

bool SiteKey::Import(const wchar_t* blobType, const void* blob, ULONG size) {
  // Releases any earlier key and provider, so loading a second key never leaks the first.
  Close();
  if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return false;
  if (Succeeded(BCryptImportKeyPair(algorithm_, nullptr, blobType, &key_, static_cast<PUCHAR>(const_cast<void*>(blob)),
                                    size, 0)))
    return true;
  // Cleared before Close so that Close destroys only the provider, not whatever the failed import
  // left in key_.
  key_ = nullptr;
  Close();
  return false;
}

bool SiteKey::ImportP256(const EcPublicPoint& point, const uint8_t* d) {
  // CNG's blob: the header, X and Y, and for a private key d after them.
  struct {
    BCRYPT_ECCKEY_BLOB header;
    uint8_t x[32], y[32], d[32];
  } blob = {};
  blob.header.dwMagic = d ? BCRYPT_ECDSA_PRIVATE_P256_MAGIC : BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  blob.header.cbKey = 32;
  memcpy(blob.x, point.x, 32);
  memcpy(blob.y, point.y, 32);
  if (d) memcpy(blob.d, d, 32);
  // A public blob is the header plus X and Y; the length leaves off the 32 bytes of d.
  ULONG size = d ? (ULONG)sizeof blob : (ULONG)(sizeof blob - sizeof blob.d);
  bool ok = Import(d ? BCRYPT_ECCPRIVATE_BLOB : BCRYPT_ECCPUBLIC_BLOB, &blob, size);
  // The copy holding d is wiped whether or not the import worked.
  SecureZeroMemory(&blob, sizeof blob);
  if (ok) {
    // Kept so that PublicFingerprint can rebuild the SubjectPublicKeyInfo without exporting from
    // CNG.
    memcpy(public_, point.x, 32);
    memcpy(public_ + 32, point.y, 32);
  }
  return ok;
}

bool SiteKey::PublicFingerprint(Sha256Digest* digest) const {
  if (!key_) return false;
  EcPublicPoint point;
  memcpy(point.x, public_, 32);
  memcpy(point.y, public_ + 32, 32);
  std::vector<uint8_t> der = WriteSpkiP256(point);
  return Sha256OfBytes(der.data(), der.size(), digest);
}

bool SiteKey::LoadPrivate(const std::string& pem, std::wstring* problem) {
  std::vector<uint8_t> der;
  EcPrivateKey key;
  if (!PemBlock(pem, "PRIVATE KEY", &der)) {
    *problem = L"it holds no unencrypted PKCS#8 private key (\"BEGIN PRIVATE KEY\")";
    return false;
  }
  bool read = ReadPkcs8P256(der, &key);
  // The parsed DER holds the private scalar, so it is wiped before any return.
  SecureZeroMemory(der.data(), der.size());
  if (!read) {
    *problem = L"it is not a P-256 key with its public point";
    return false;
  }
  bool ok = ImportP256(key.pub, key.d);
  SecureZeroMemory(&key, sizeof key);
  if (!ok) *problem = L"the system refused the key";
  return ok;
}

bool SiteKey::LoadPublic(const std::string& pem, std::wstring* problem) {
  std::vector<uint8_t> der;
  EcPublicPoint point;
  if (!PemBlock(pem, "PUBLIC KEY", &der)) {
    *problem = L"it holds no public key (\"BEGIN PUBLIC KEY\")";
    return false;
  }
  if (!ReadSpkiP256(der, &point)) {
    *problem = L"it is not a P-256 public key";
    return false;
  }
  bool ok = ImportP256(point, nullptr);
  if (!ok) *problem = L"the system refused the key (not a point of the curve?)";
  return ok;
}

bool SiteKey::Sign(const std::string& bytes, std::string* signature) const {
  Sha256Digest digest;
  if (!key_ || !Sha256OfBytes(bytes.data(), bytes.size(), &digest)) return false;
  uint8_t rs[64];
  ULONG written = 0;
  // CNG writes the P-256 signature as r and then s, 32 bytes each. Any length other than 64 is
  // treated as failure before the DER form is built.
  if (!Succeeded(BCryptSignHash(key_, nullptr, digest.bytes, kSha256Bytes, rs, sizeof rs, &written, 0)) ||
      written != sizeof rs)
    return false;
  *signature = EcdsaSignatureToDer(rs);
  return true;
}

bool SiteKey::Verify(const std::string& bytes, const std::string& signature) const {
  uint8_t rs[64];
  Sha256Digest digest;
  if (!key_ ||
      !EcdsaSignatureFromDer(reinterpret_cast<const uint8_t*>(signature.data()), signature.size(), rs) ||
      !Sha256OfBytes(bytes.data(), bytes.size(), &digest))
    return false;
  // The DER signature has already been turned into 64 bytes of r and s; a malformed one fails
  // above, before any hashing.
  return Succeeded(BCryptVerifySignature(key_, nullptr, digest.bytes, kSha256Bytes, rs, sizeof rs, 0));
}
