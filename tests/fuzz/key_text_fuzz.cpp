// Key and signature texts over arbitrary bytes: never a read outside the
// input, and every signature accepted is the one strict DER form, written
// back byte for byte.
// fuzz-sources: common/key_text.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/key_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> der;
  EcPrivateKey privateKey;
  EcPublicPoint publicKey;
  if (PemBlock(text, "PRIVATE KEY", &der)) ReadPkcs8P256(der, &privateKey);
  if (PemBlock(text, "PUBLIC KEY", &der)) ReadSpkiP256(der, &publicKey);
  std::vector<uint8_t> raw(data, data + size);
  ReadPkcs8P256(raw, &privateKey);
  ReadSpkiP256(raw, &publicKey);

  uint8_t rs[64];
  if (EcdsaSignatureFromDer(data, size, rs)) {
    std::string again = EcdsaSignatureToDer(rs);
    if (again.size() != size || memcmp(again.data(), data, size) != 0) abort();
  }
  uint8_t digest[32];
  if (ParseHex(text.c_str(), digest, 32) && HexText(digest, 32).size() != 64) abort();
  return 0;
}
