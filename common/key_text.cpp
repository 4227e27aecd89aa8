#include "common/key_text.h"

#include <cstring>

namespace {
// id-ecPublicKey (1.2.840.10045.2.1) and prime256v1 (1.2.840.10045.3.1.7),
// each with its tag and length.
const uint8_t kEcPublicKeyOid[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const uint8_t kP256Oid[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// One element of a DER text; `body` points into the reader's bytes.
struct Element {
  uint8_t tag = 0;
  const uint8_t* start = nullptr;  // the tag byte, for comparing whole elements
  const uint8_t* body = nullptr;
  size_t size = 0;
  size_t whole = 0;  // tag, length and body
};

// Reads elements one after another from a range; every length is checked
// against what is left, so no element can reach past its parent.
class DerReader {
public:
  DerReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  explicit DerReader(const Element& e) : p_(e.body), end_(e.body + e.size) {}

  bool AtEnd() const { return p_ == end_; }
  uint8_t PeekTag() const { return AtEnd() ? 0 : *p_; }

  bool Next(Element* e) {
    size_t left = (size_t)(end_ - p_);
    if (left < 2) return false;
    e->start = p_;
    e->tag = p_[0];
    // High tag numbers never occur in these structures.
    if ((e->tag & 0x1F) == 0x1F) return false;
    size_t length = p_[1], header = 2;
    if (length & 0x80) {
      size_t count = length & 0x7F;
      // Indefinite lengths are BER, not DER; keys never need more than two bytes.
      if (count == 0 || count > 2 || left < 2 + count) return false;
      length = 0;
      for (size_t i = 0; i < count; ++i) length = (length << 8) | p_[2 + i];
      // The shortest form only.
      if (length < 0x80 || (count == 2 && length < 0x100)) return false;
      header = 2 + count;
    }
    if (length > left - header) return false;
    e->body = p_ + header;
    e->size = length;
    e->whole = header + length;
    p_ += e->whole;
    return true;
  }

  bool Expect(uint8_t tag, Element* e) { return Next(e) && e->tag == tag; }

private:
  const uint8_t* p_;
  const uint8_t* end_;
};

bool Same(const Element& e, const uint8_t* bytes, size_t n) { return e.whole == n && memcmp(e.start, bytes, n) == 0; }

// AlgorithmIdentifier { id-ecPublicKey, prime256v1 }.
bool IsP256Algorithm(const Element& sequence) {
  DerReader r(sequence);
  Element oid, curve;
  return sequence.tag == 0x30 && r.Next(&oid) && Same(oid, kEcPublicKeyOid, sizeof kEcPublicKeyOid) &&
         r.Next(&curve) && Same(curve, kP256Oid, sizeof kP256Oid) && r.AtEnd();
}

// A BIT STRING holding an uncompressed point: 0 unused bits, 0x04, X, Y.
bool ReadPointBits(const Element& bits, EcPublicPoint* point) {
  if (bits.tag != 0x03 || bits.size != 66 || bits.body[0] != 0 || bits.body[1] != 0x04) return false;
  memcpy(point->x, bits.body + 2, 32);
  memcpy(point->y, bits.body + 34, 32);
  return true;
}

// A small non-negative INTEGER (versions).
bool ReadSmallInteger(const Element& e, int* value) {
  if (e.tag != 0x02 || e.size != 1 || (e.body[0] & 0x80)) return false;
  *value = e.body[0];
  return true;
}

// A positive INTEGER of at most 32 significant bytes, right-aligned into `out`.
bool ReadScalar(const Element& e, uint8_t out[32]) {
  if (e.tag != 0x02 || e.size == 0) return false;
  const uint8_t* p = e.body;
  size_t n = e.size;
  if (p[0] & 0x80) return false;  // negative
  if (p[0] == 0) {
    // A leading zero is there only to keep the next byte's high bit off.
    if (n == 1 || !(p[1] & 0x80)) return false;
    ++p;
    --n;
  }
  if (n > 32) return false;
  memset(out, 0, 32);
  memcpy(out + 32 - n, p, n);
  return true;
}

void AppendInteger(const uint8_t* value, std::string* out) {
  size_t skip = 0;
  while (skip < 31 && value[skip] == 0) ++skip;
  bool pad = (value[skip] & 0x80) != 0;
  out->push_back(0x02);
  out->push_back((char)(32 - skip + (pad ? 1 : 0)));
  if (pad) out->push_back(0);
  out->append(reinterpret_cast<const char*>(value + skip), 32 - skip);
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool PemBlock(const std::string& text, const char* label, std::vector<uint8_t>* der) {
  der->clear();
  if (text.size() > kMaxKeyText) return false;
  std::string begin = std::string("-----BEGIN ") + label + "-----";
  std::string end = std::string("-----END ") + label + "-----";
  size_t start = text.find(begin);
  if (start == std::string::npos) return false;
  start += begin.size();
  size_t stop = text.find(end, start);
  if (stop == std::string::npos) return false;
  uint32_t bits = 0;
  int held = 0, padding = 0;
  for (size_t i = start; i < stop; ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    int v = Base64Value(c);
    // Nothing may follow the padding.
    if (v < 0 || padding) return false;
    bits = (bits << 6) | (uint32_t)v;
    held += 6;
    if (held >= 8) {
      held -= 8;
      der->push_back((uint8_t)(bits >> held));
    }
  }
  // Left-over bits must be the zero fill of the last group, with its padding.
  if (held >= 6 || padding > 2 || (bits & ((1u << held) - 1)) != 0) return false;
  if (held && (held / 2) != padding) return false;
  if (!held && padding) return false;
  return !der->empty();
}

bool ReadPkcs8P256(const std::vector<uint8_t>& der, EcPrivateKey* key) {
  DerReader top(der.data(), der.size());
  Element info, version, algorithm, octets;
  if (!top.Expect(0x30, &info) || !top.AtEnd()) return false;
  DerReader r(info);
  int v = 0;
  // Version 0, or 1 (RFC 5958) when public-key fields follow.
  if (!r.Next(&version) || !ReadSmallInteger(version, &v) || v > 1) return false;
  if (!r.Next(&algorithm) || !IsP256Algorithm(algorithm)) return false;
  if (!r.Expect(0x04, &octets)) return false;
  // Attributes and the outer public key may follow; the inner key has what is needed.

  // ECPrivateKey { 1, OCTET STRING d, [0] parameters OPTIONAL, [1] public key OPTIONAL }
  DerReader inner(octets);
  Element ecKey, ecVersion, scalar;
  if (!inner.Expect(0x30, &ecKey) || !inner.AtEnd()) return false;
  DerReader k(ecKey);
  if (!k.Next(&ecVersion) || !ReadSmallInteger(ecVersion, &v) || v != 1) return false;
  if (!k.Expect(0x04, &scalar) || scalar.size != 32) return false;
  memcpy(key->d, scalar.body, 32);
  bool havePoint = false;
  while (!k.AtEnd()) {
    Element tagged;
    if (!k.Next(&tagged)) return false;
    DerReader t(tagged);
    Element content;
    if (tagged.tag == 0xA0) {
      if (!t.Next(&content) || !Same(content, kP256Oid, sizeof kP256Oid) || !t.AtEnd()) return false;
    } else if (tagged.tag == 0xA1) {
      if (!t.Next(&content) || !ReadPointBits(content, &key->pub) || !t.AtEnd()) return false;
      havePoint = true;
    } else {
      return false;
    }
  }
  return havePoint;
}

bool ReadSpkiP256(const std::vector<uint8_t>& der, EcPublicPoint* key) {
  DerReader top(der.data(), der.size());
  Element info, algorithm, bits;
  if (!top.Expect(0x30, &info) || !top.AtEnd()) return false;
  DerReader r(info);
  return r.Next(&algorithm) && IsP256Algorithm(algorithm) && r.Next(&bits) && ReadPointBits(bits, key) && r.AtEnd();
}

std::vector<uint8_t> WriteSpkiP256(const EcPublicPoint& key) {
  // SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING { 04 X Y } }
  static const uint8_t kHead[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                  0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
  std::vector<uint8_t> der(kHead, kHead + sizeof kHead);
  der.insert(der.end(), key.x, key.x + 32);
  der.insert(der.end(), key.y, key.y + 32);
  return der;
}

bool EcdsaSignatureFromDer(const uint8_t* der, size_t size, uint8_t rs[64]) {
  if (size > kMaxDerSignature) return false;
  DerReader top(der, size);
  Element sequence, r, s;
  if (!top.Expect(0x30, &sequence) || !top.AtEnd()) return false;
  DerReader values(sequence);
  return values.Next(&r) && ReadScalar(r, rs) && values.Next(&s) && ReadScalar(s, rs + 32) && values.AtEnd();
}

std::string EcdsaSignatureToDer(const uint8_t rs[64]) {
  std::string body;
  AppendInteger(rs, &body);
  AppendInteger(rs + 32, &body);
  // At most 2 * 35 bytes: the short length form always suffices.
  return std::string("\x30", 1) + (char)body.size() + body;
}

std::string HexText(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return text;
}

bool ParseHex(const char* text, uint8_t* out, size_t n) {
  if (!text) return false;
  for (size_t i = 0; i < n; ++i) {
    int high = HexValue(text[2 * i]);
    if (high < 0) return false;
    int low = HexValue(text[2 * i + 1]);
    if (low < 0) return false;
    out[i] = (uint8_t)(high << 4 | low);
  }
  return text[2 * n] == 0;
}
