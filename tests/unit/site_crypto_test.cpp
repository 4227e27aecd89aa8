#include "common/site_crypto.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/key_text.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_keys.h"

namespace {
std::string Hex(const Sha256Digest& d) { return HexText(d.bytes, kSha256Bytes); }

std::string Bytes(const char* hex) {
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out += (char)std::stoi(std::string(hex + i, 2), nullptr, 16);
  return out;
}

// Made by `openssl dgst -sha256 -sign` with kTestSitePrivateKey over kOpensslMessage.
const char kOpensslMessage[] = "signed by openssl\n";
const char kOpensslSignature[] =
    "3045022100b76c7dba80932d6e6d09493d6fd28bf2a88cfe94692254c8fda30fcfd2a9791f02206dfdcb1ff0dd1fd4b11f4258716b9f6994"
    "569058c885b9cb3ffff91543ff4efd";

TEST(Sha256, KnownDigestsAndFilesReadInChunks) {
  Sha256Digest d;
  ASSERT_TRUE(Sha256OfBytes("", 0, &d));
  EXPECT_EQ(Hex(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  ASSERT_TRUE(Sha256OfBytes("abc", 3, &d));
  EXPECT_EQ(Hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Longer than one read, not a multiple of it.
  std::string big((5u << 19) + 3, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = (char)(i * 7 + (i >> 11));
  ScratchFolder dir;
  Sha256Digest whole, read;
  uint64_t size = 0;
  ASSERT_TRUE(Sha256OfBytes(big.data(), big.size(), &whole));
  ASSERT_TRUE(Sha256OfFile(dir.Write(L"big.bin", big).c_str(), &read, &size));
  EXPECT_EQ(read, whole);
  EXPECT_EQ(size, big.size());
  EXPECT_FALSE(Sha256OfFile(dir.Path(L"missing.bin").c_str(), &read, &size));
}

TEST(SiteKey, OpensslSignatureVerifiesHereAndNothingElseDoes) {
  SiteKey key, other;
  std::wstring problem;
  ASSERT_TRUE(key.LoadPublic(kTestSitePublicKey, &problem)) << problem;
  ASSERT_TRUE(other.LoadPublic(kOtherPublicKey, &problem)) << problem;
  std::string signature = Bytes(kOpensslSignature);
  EXPECT_TRUE(key.Verify(kOpensslMessage, signature));
  EXPECT_FALSE(other.Verify(kOpensslMessage, signature));
  EXPECT_FALSE(key.Verify("signed by openssl!\n", signature));
  std::string flipped = signature;
  flipped[20] ^= 1;
  EXPECT_FALSE(key.Verify(kOpensslMessage, flipped));
  EXPECT_FALSE(key.Verify(kOpensslMessage, signature + '\0'));
  EXPECT_FALSE(key.Verify(kOpensslMessage, ""));
}

// Runs a command line through the Unix shell that Wine can start, with its
// output in `output`; false when there is no such shell. Wine does not wait
// for Unix programs, so the output is written aside and renamed when done.
bool RunUnixShell(const std::wstring& command, const std::wstring& unixOutput, const std::wstring& output,
                  std::string* said) {
  std::wstring line = L"/bin/sh -c \"" + command + L" >" + unixOutput + L".part 2>&1; mv " + unixOutput + L".part " +
                      unixOutput + L"\"";
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int waited = 0; waited < 600 && GetFileAttributesW(output.c_str()) == INVALID_FILE_ATTRIBUTES; ++waited)
    Sleep(100);
  HANDLE f = CreateFileW(output.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  ReadFile(f, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(f);
  said->assign(buffer, got);
  return true;
}

// The Unix path of a file, through Wine's own export; empty elsewhere.
std::wstring UnixPath(const std::wstring& path) {
  using UnixName = char* (*)(const wchar_t*);
  auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = unixName ? unixName(path.c_str()) : nullptr;
  if (!name) return std::wstring();
  std::wstring wide(name, name + strlen(name));
  HeapFree(GetProcessHeap(), 0, name);
  return wide;
}

TEST(SiteKey, SignaturesMadeHereVerifyHereAndWithOpenssl) {
  SiteKey key, publicKey;
  std::wstring problem;
  ASSERT_TRUE(key.LoadPrivate(kTestSitePrivateKey, &problem)) << problem;
  ASSERT_TRUE(publicKey.LoadPublic(kTestSitePublicKey, &problem)) << problem;
  std::string message = "<Tessary serial=\"7\">\n</Tessary>\n";
  std::string a, b;
  ASSERT_TRUE(key.Sign(message, &a));
  ASSERT_TRUE(key.Sign(message, &b));
  EXPECT_NE(a, b);  // a fresh nonce each time
  EXPECT_TRUE(publicKey.Verify(message, a));
  EXPECT_TRUE(publicKey.Verify(message, b));
  EXPECT_FALSE(publicKey.Verify(message + " ", a));
  SiteKey other;
  ASSERT_TRUE(other.LoadPublic(kOtherPublicKey, &problem));
  EXPECT_FALSE(other.Verify(message, a));

  ScratchFolder dir;
  std::wstring file = dir.Write(L"m.xml", message), sig = dir.Write(L"m.sig", a);
  std::wstring pub = dir.Write(L"pub.pem", kTestSitePublicKey), out = dir.Path(L"out.txt");
  std::string said;
  if (UnixPath(file).empty()) GTEST_SKIP() << "not under Wine: no openssl to ask";
  std::wstring command = L"openssl dgst -sha256 -verify " + UnixPath(pub) + L" -signature " + UnixPath(sig) + L" " +
                         UnixPath(file);
  // Either verdict names itself "Verified OK" or "Verification failure".
  if (!RunUnixShell(command, UnixPath(out), out, &said) || said.find("Verif") == std::string::npos)
    GTEST_SKIP() << "openssl cannot be run from here: " << said;
  EXPECT_EQ(said, "Verified OK\n");
}

TEST(SiteKey, KeysThatCannotBeReadSaySo) {
  // P-384, the SEC1 form, cut base64, a private key where a public one belongs and back.
  const char kP384[] =
      "-----BEGIN PUBLIC KEY-----\n"
      "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAERVnj6sPPWs9+hqJ5bNJw4Xxm63h0fJCm\n"
      "RKM8u6293pHS3C+mX25Di3qYWQ5LiQAMeXbkrnFPP9gccgqjeHBahIkVlJxN3v+t\n"
      "QK8HEDxYYhdQcIo81FxOV1bftMwzqiX7\n"
      "-----END PUBLIC KEY-----\n";
  const char kSec1[] =
      "-----BEGIN EC PRIVATE KEY-----\n"
      "MHcCAQEEIGgfS/idJraCW50D7GaQPmZn54qpqbbbwtmgCP8bY0N0oAoGCCqGSM49\n"
      "AwEHoUQDQgAE/4ui9GSeFa2LjsSUvhLhHn+U4ai2/I3cwJ2+o/m00ZC/0n8PTjlJ\n"
      "fCE91Egk/hMR5+QJFXO8JNq0QENb0oalYQ==\n"
      "-----END EC PRIVATE KEY-----\n";
  std::string cut = kTestSitePublicKey;
  cut.erase(cut.find("/I3c"), 4);
  struct Case {
    const char* name;
    std::string text;
    bool isPrivate;
  } cases[] = {
      {"P-384 public key", kP384, false},
      {"SEC1 private key", kSec1, true},
      {"base64 cut short", cut, false},
      {"private text read as public", kTestSitePrivateKey, false},
      {"public text read as private", kTestSitePublicKey, true},
      {"empty", "", false},
      {"oversized", std::string(kMaxKeyText, ' ') + kTestSitePublicKey, false},
  };
  for (const Case& c : cases) {
    SiteKey key;
    std::wstring problem;
    bool loaded = c.isPrivate ? key.LoadPrivate(c.text, &problem) : key.LoadPublic(c.text, &problem);
    EXPECT_FALSE(loaded) << c.name;
    EXPECT_FALSE(problem.empty()) << c.name;
  }
}

// The fingerprint that prepareftp logs is the one openssl gives for the public
// key file: `openssl pkey -pubin -outform DER | sha256sum`, of either half.
TEST(SiteKey, FingerprintIsTheDigestOfThePublicKeyFile) {
  const char kOpensslFingerprint[] = "07412e40e8bbe5626498e54a95b586c71257df96837ba6beae1a03ef5ce32cc8";
  SiteKey privateKey, publicKey, other, none;
  std::wstring problem;
  ASSERT_TRUE(privateKey.LoadPrivate(kTestSitePrivateKey, &problem));
  ASSERT_TRUE(publicKey.LoadPublic(kTestSitePublicKey, &problem));
  ASSERT_TRUE(other.LoadPublic(kOtherPublicKey, &problem));
  Sha256Digest digest;
  ASSERT_TRUE(privateKey.PublicFingerprint(&digest));
  EXPECT_EQ(HexText(digest.bytes, kSha256Bytes), kOpensslFingerprint);
  ASSERT_TRUE(publicKey.PublicFingerprint(&digest));
  EXPECT_EQ(HexText(digest.bytes, kSha256Bytes), kOpensslFingerprint);
  ASSERT_TRUE(other.PublicFingerprint(&digest));
  EXPECT_NE(HexText(digest.bytes, kSha256Bytes), kOpensslFingerprint);
  EXPECT_FALSE(none.PublicFingerprint(&digest));
}

TEST(KeyText, DerSignaturesAreStrictAndRoundTrip) {
  uint8_t rs[64];
  // r with its high bit set (padded), s with leading zero bytes (shortened).
  for (int i = 0; i < 32; ++i) rs[i] = (uint8_t)(0x80 + i);
  for (int i = 0; i < 32; ++i) rs[32 + i] = i < 2 ? 0 : (uint8_t)i;
  std::string der = EcdsaSignatureToDer(rs);
  EXPECT_EQ(der.substr(0, 5), Bytes("3043022100"));
  uint8_t back[64];
  ASSERT_TRUE(EcdsaSignatureFromDer(reinterpret_cast<const uint8_t*>(der.data()), der.size(), back));
  EXPECT_EQ(memcmp(back, rs, 64), 0);

  const char* bad[] = {
      "3006020101020101ff",      // a byte after the sequence
      "30070201010202" "0001",   // zero pad before a byte without its high bit
      "30060201010201ff",        // negative
      "3006020101020201",        // s runs past its sequence
      "3005020101020101",        // sequence longer than what follows
      "308106020101020101",      // long length form for a short length
      "3080020101020101" "0000",  // indefinite length
      "3003020101",               // s missing
      "310602010102010a",        // not a sequence
      "30050200020101",          // empty integer
  };
  for (const char* hex : bad) {
    std::string b = Bytes(hex);
    EXPECT_FALSE(EcdsaSignatureFromDer(reinterpret_cast<const uint8_t*>(b.data()), b.size(), back)) << hex;
  }
  std::string wide = Bytes("3026022101") + std::string(32, '\x01') + Bytes("020101");
  EXPECT_FALSE(EcdsaSignatureFromDer(reinterpret_cast<const uint8_t*>(wide.data()), wide.size(), back))
      << "33-byte r";
}

TEST(KeyText, HexDigestsParseExactly) {
  uint8_t b[2];
  EXPECT_TRUE(ParseHex("aB09", b, 2));
  EXPECT_EQ(b[0], 0xAB);
  EXPECT_EQ(HexText(b, 2), "ab09");
  for (const char* text : {"aB0", "aB090", "aBg9", "", " aB0"}) EXPECT_FALSE(ParseHex(text, b, 2)) << text;
  EXPECT_FALSE(ParseHex(nullptr, b, 2));
}
}  // namespace
