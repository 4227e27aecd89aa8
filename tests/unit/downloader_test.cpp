// The downloader against a real web server of the tests' own on 127.0.0.1
// (tests/servers/fault_server.py, started by the test run's set-up) and
// against files: bodies, statuses, lengths missing or lying, cut-short and
// empty bodies, bzip2 bodies and bombs, cancel during a slow open, an HTTPS
// site whose certificate is not trusted.
#include "update/downloader.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <bzlib.h>

#include <string>

#include "app/progress.h"
#include "common/compressed_file.h"
#include "tests/support/scratch_folder.h"

namespace {
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 7 + 3) & 0xFF);
  return s;
}

// The server's port of one kind ("http" or "https"), from the file it wrote.
int ServerPort(const char* kind) {
  std::wstring state = L"Z:" TESSARY_FAULT_SERVER L"/ports";
  for (wchar_t& c : state)
    if (c == L'/') c = L'\\';
  HANDLE f = CreateFileW(state.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  char text[128] = {};
  DWORD got = 0;
  ReadFile(f, text, sizeof text - 1, &got, nullptr);
  CloseHandle(f);
  std::string all(text, got), key = std::string(kind) + "=";
  size_t at = all.find(key);
  return at == std::string::npos ? 0 : atoi(all.c_str() + at + key.size());
}

struct Fetched {
  bool ok;
  uint32_t status;
  std::string body;
};

Fetched Fetch(const std::wstring& address, const uint32_t* expected = nullptr) {
  Fetched f;
  f.ok = DownloadToMemory(address.c_str(), &f.status, expected, &f.body);
  return f;
}

// The Cancel button's effect, from a timer message on this thread.
void CALLBACK PressCancel(HWND, UINT, UINT_PTR, DWORD) { DownloadCancelRequested = true; }

struct Downloader : ::testing::Test {
  std::wstring http;
  void SetUp() override {
    DownloadCancelRequested = false;
    int port = ServerPort("http");
    ASSERT_NE(port, 0) << "the fault server is not running";
    http = L"http://127.0.0.1:" + std::to_wstring(port) + L"/";
  }
};

TEST_F(Downloader, HttpBodiesAndFaults) {
  const uint32_t k1000 = 1000, k5000 = 5000;
  struct {
    const wchar_t* path;
    const uint32_t* expected;
    bool ok;
    uint32_t status;
    std::string body;
  } cases[] = {
      {L"file/300000", nullptr, true, 300000, Pattern(300000)},
      {L"status/404", nullptr, false, kDownloadNotFound, ""},
      {L"status/500", nullptr, false, kDownloadNotFound, ""},
      // No length: grown as data arrives, from the expected size or from one byte.
      {L"nolength/5000", nullptr, true, 5000, Pattern(5000)},
      {L"nolength/5000", &k5000, true, 5000, Pattern(5000)},
      // More than a file of the expected size can take, stored or compressed.
      {L"nolength/5000", &k1000, false, kDownloadReceiveFailed, ""},
      {L"file/5000", &k1000, false, kDownloadReceiveFailed, ""},
      {L"chunked/70000", nullptr, true, 70000, Pattern(70000)},
      // Half the announced bytes and a hang-up: never delivered padded.
      {L"short/100000", nullptr, false, kDownloadReceiveFailed, ""},
      // An empty body ends the loop and is an empty file.
      {L"empty", nullptr, true, 0, ""},
      {L"empty-nolength", nullptr, true, 0, ""},
      {L"bz/200000", nullptr, true, 200000, Pattern(200000)},
      {L"bz/200000", &k1000, false, kDownloadExtractFailed, ""},  // restores to more than the file may be
      // A bzip2 bomb: restores past the manifest's size, so it stops there.
      {L"bomb/64", &k1000, false, kDownloadExtractFailed, ""},
      // Announced lengths and endless bodies beyond what the file may be.
      {L"lies", nullptr, false, kDownloadReceiveFailed, ""},
      {L"endless", &k1000, false, kDownloadReceiveFailed, ""},
  };
  for (const auto& c : cases) {
    Fetched f = Fetch(http + c.path, c.expected);
    EXPECT_EQ(f.ok, c.ok) << c.path;
    EXPECT_EQ(f.status, c.status) << c.path;
    EXPECT_TRUE(f.body == c.body) << c.path << " " << f.body.size();
  }
}

// The "https" in front alone chooses the HTTP path; a certificate that no one
// trusts is refused, never ignored.
TEST_F(Downloader, UntrustedCertificateIsRefused) {
  int port = ServerPort("https");
  ASSERT_NE(port, 0);
  Fetched f = Fetch(L"https://127.0.0.1:" + std::to_wstring(port) + L"/file/100");
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.status, (uint32_t)kDownloadCannotOpen);
  // Any other scheme, or capitals, is a file path.
  f = Fetch(L"HTTP://127.0.0.1/file/100");
  EXPECT_EQ(f.status, (uint32_t)kDownloadNotFound);
}

// Cancel while the address is being opened (a server that answers after
// three seconds): the window's messages keep being dispatched, the flag set
// by them is seen once the open returns, and the handle is closed.
TEST_F(Downloader, CancelDuringASlowOpen) {
  UINT_PTR timer = SetTimer(nullptr, 0, 300, PressCancel);
  DWORD start = GetTickCount();
  Fetched f = Fetch(http + L"slow/3");
  KillTimer(nullptr, timer);
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.status, (uint32_t)kDownloadAborted);
  EXPECT_GE(GetTickCount() - start, 2000u);  // the open itself cannot be interrupted
  DownloadCancelRequested = false;
}

// Into a file: the body streams to a temporary file and is restored in place,
// bounded the same way; a failure leaves no file.
TEST_F(Downloader, IntoFiles) {
  ScratchFolder dir;
  std::wstring target = dir.Path(L"staged.dat");
  const uint32_t k1000 = 1000, k3M = 3u << 20;
  struct {
    const wchar_t* path;
    const uint32_t* expected;
    bool ok;
    std::string content;
  } cases[] = {
      {L"file/3145728", &k3M, true, Pattern(3u << 20)},
      {L"bz/3145728", &k3M, true, Pattern(3u << 20)},
      {L"chunked/70000", nullptr, true, Pattern(70000)},
      {L"empty", nullptr, true, ""},
      {L"short/100000", nullptr, false, ""},
      {L"bomb/64", &k1000, false, ""},
      {L"status/404", nullptr, false, ""},
  };
  for (const auto& c : cases) {
    uint32_t status = 0;
    EXPECT_EQ(DownloadToFile((http + c.path).c_str(), target.c_str(), &status, c.expected), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(status, c.content.size()) << c.path;
      EXPECT_TRUE(dir.Read(L"staged.dat") == c.content) << c.path;
    } else {
      EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES) << c.path;  // nothing left
    }
  }
}

TEST(DownloaderFiles, PathsStreamsAndTexts) {
  ScratchFolder dir;
  std::string data = Pattern(2500);
  std::wstring plain = dir.Write(L"dir\\file.dat", data);
  Fetched f = Fetch(plain);
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.status, 2500u);
  EXPECT_TRUE(f.body == data);

  std::string stream;
  ASSERT_TRUE(CompressStream(data.data(), data.size(), CompressBound(data.size()), stream));
  f = Fetch(dir.Write(L"packed.dat", stream + stream));  // two streams: both restored
  EXPECT_TRUE(f.ok);
  EXPECT_TRUE(f.body == data + data);
  const uint32_t k2500 = 2500;
  f = Fetch(dir.Write(L"packed2.dat", stream + stream), &k2500);  // but more than the file may be
  EXPECT_EQ(f.status, (uint32_t)kDownloadExtractFailed);

  f = Fetch(dir.Write(L"fake.dat", "BZh but no stream"));
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.status, (uint32_t)kDownloadExtractFailed);
  f = Fetch(dir.Path(L"missing.dat"));
  EXPECT_EQ(f.status, (uint32_t)kDownloadNotFound);
  f = Fetch(dir.Write(L"empty.dat", ""));
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.status, 0u);

  EXPECT_EQ(DownloadErrorText(3), L"File not found.");
  EXPECT_EQ(DownloadErrorText(7), L"Aborted by user.");
  EXPECT_EQ(DownloadErrorText(9), L"0x00000009");
}
}  // namespace
