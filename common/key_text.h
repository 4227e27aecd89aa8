// The standard texts of P-256 keys and ECDSA signatures, read and written
// without the system: PEM blocks, PKCS#8 private keys, SubjectPublicKeyInfo
// public keys, and the DER signature form (ECDSA-Sig-Value, as openssl's
// `dgst -sign` writes it) against the raw r||s form that CNG uses. Every
// reader takes hostile bytes: bounded, never reads outside its input, and
// accepts only the one curve. Pure code, any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The most PEM text that is looked at; a P-256 key is a few hundred bytes.
constexpr size_t kMaxKeyText = 16384;
// A DER ECDSA P-256 signature is at most 72 bytes.
constexpr size_t kMaxDerSignature = 72;

// Big-endian coordinates and scalar, 32 bytes each, as CNG's key blobs hold them.
struct EcPublicPoint {
  uint8_t x[32];
  uint8_t y[32];
};
struct EcPrivateKey {
  uint8_t d[32];
  EcPublicPoint pub;
};

// The bytes of the first "-----BEGIN <label>-----" ... "-----END <label>-----"
// block of `text`. False when there is none, the text is longer than
// kMaxKeyText, or the body is not clean base64 (blanks and line ends aside).
bool PemBlock(const std::string& text, const char* label, std::vector<uint8_t>* der);

// An unencrypted PKCS#8 "PRIVATE KEY" of curve P-256. The public point must be
// in it (openssl always writes it): CNG needs it, and nothing here computes it.
bool ReadPkcs8P256(const std::vector<uint8_t>& der, EcPrivateKey* key);
// A SubjectPublicKeyInfo "PUBLIC KEY" of curve P-256 (uncompressed point).
bool ReadSpkiP256(const std::vector<uint8_t>& der, EcPublicPoint* key);
// The DER SubjectPublicKeyInfo of a P-256 point, as openssl writes it.
std::vector<uint8_t> WriteSpkiP256(const EcPublicPoint& key);

// DER ECDSA-Sig-Value to r||s (strict DER: minimal integers, no trailing bytes,
// each integer positive and at most 32 bytes) and back.
bool EcdsaSignatureFromDer(const uint8_t* der, size_t size, uint8_t rs[64]);
std::string EcdsaSignatureToDer(const uint8_t rs[64]);

// Lower-case hex of the bytes, and its reverse for exactly `n` bytes (2n hex
// digits of either case, nothing else).
std::string HexText(const uint8_t* bytes, size_t n);
bool ParseHex(const char* text, uint8_t* out, size_t n);
