// The downloader against a real web server of the tests' own on 127.0.0.1
// (tests/servers/fault_server.py, started by the test run's set-up) and
// against files: bodies, statuses, lengths missing or lying, cut-short and
// empty bodies, bzip2 bodies and bombs, cancel during an open, servers that
// stall, redirects, an HTTPS site whose certificate is not trusted,
// transfers that break off and go on from where they stopped, and what the
// log says about them.
#include "update/downloader.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include "app/globals.h"
#include "app/log.h"
#include "app/progress.h"
#include "common/compressed_file.h"
#include "tests/support/scratch_folder.h"

namespace {
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 7 + 3) & 0xFF);
  return s;
}

// The other version of a file that changed on the server.
std::string OtherPattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 11 + 5) & 0xFF);
  return s;
}

// A file the fault server wrote in its state folder.
std::string ServerFile(const wchar_t* name) {
  std::wstring path = L"Z:" TESSARY_FAULT_SERVER L"/" + std::wstring(name);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return ReadFileBytes(path);
}

// The server's port of one kind ("http", "https" or "trusted").
int ServerPort(const char* kind) {
  std::string all = ServerFile(L"ports"), key = std::string(kind) + "=";
  size_t at = all.find(key);
  return at == std::string::npos ? 0 : atoi(all.c_str() + at + key.size());
}

// "http://127.0.0.1:N/" for the plain server, "https://..." for the others.
std::wstring ServerAddress(const char* kind) {
  return (strcmp(kind, "http") == 0 ? L"http" : L"https") + std::wstring(L"://127.0.0.1:") +
         std::to_wstring(ServerPort(kind)) + L"/";
}

std::string Narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Trusts the "trusted" server's certificate as a root of this Wine prefix
// while it lives. crypt32 is found at run time: the tests are not linked
// with it.
class TrustedServerCertificate {
public:
  TrustedServerCertificate() : crypt32_(LoadLibraryW(L"crypt32.dll")) {
    auto open = Function<decltype(&CertOpenSystemStoreW)>("CertOpenSystemStoreW");
    auto add = Function<decltype(&CertAddEncodedCertificateToStore)>("CertAddEncodedCertificateToStore");
    std::string der = ServerFile(L"trusted.cer");
    store_ = open && add && !der.empty() ? open(0, L"ROOT") : nullptr;
    if (store_)
      add(store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), (DWORD)der.size(),
          CERT_STORE_ADD_REPLACE_EXISTING, &cert_);
    if (cert_) Commit();
  }
  ~TrustedServerCertificate() {
    if (cert_) {
      Function<decltype(&CertDeleteCertificateFromStore)>("CertDeleteCertificateFromStore")(cert_);
      Commit();
    }
    if (store_) Function<decltype(&CertCloseStore)>("CertCloseStore")(store_, 0);
    if (crypt32_) FreeLibrary(crypt32_);
  }
  TrustedServerCertificate(const TrustedServerCertificate&) = delete;
  TrustedServerCertificate& operator=(const TrustedServerCertificate&) = delete;
  explicit operator bool() const { return cert_ != nullptr; }

private:
  template <typename F>
  F Function(const char* name) const {
    return crypt32_ ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(crypt32_, name))) : nullptr;
  }
  // Written through, so that the store the downloads open sees the change.
  void Commit() {
    Function<decltype(&CertControlStore)>("CertControlStore")(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }
  HMODULE crypt32_;
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT cert_ = nullptr;
};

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

// Every test's downloads write to a log of its own.
struct Downloader : ::testing::Test {
  std::wstring http;
  ScratchFolder logFolder;
  size_t logRead = 0;
  void SetUp() override {
    DownloadCancelRequested = false;
    ASSERT_NE(ServerPort("http"), 0) << "the fault server is not running";
    http = ServerAddress("http");
    wcscpy(ProgramFolder, logFolder.path().c_str());
    wcscpy(TempFolder, logFolder.path().c_str());
    OpenLog();
    ASSERT_TRUE(IsLogOpen());
  }
  void TearDown() override { CloseLog(); }
  // What the log gained since the last call.
  std::string NewLog() {
    std::string all = ReadFileBytes(LogPath());
    std::string added = all.substr(std::min(logRead, all.size()));
    logRead = all.size();
    return added;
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
  // The log says why, in words and by number.
  std::string log = NewLog();
  size_t at = log.find(" is not trusted (");
  ASSERT_NE(at, std::string::npos) << log;
  std::string reason = log.substr(at + 17, log.find(')', at) - at - 17);
  EXPECT_NE(reason.find("error 12"), std::string::npos) << log;
  EXPECT_GT(reason.find("error 12"), 0u) << log;  // words before the number
  // A scheme in capitals is the same scheme: refused for the same reason.
  f = Fetch(L"HTTPS://127.0.0.1:" + std::to_wstring(port) + L"/file/100");
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.status, (uint32_t)kDownloadCannotOpen);
  EXPECT_NE(NewLog().find(" is not trusted ("), std::string::npos);
  // Any other scheme is a file path.
  f = Fetch(L"ftp://127.0.0.1/file/100");
  EXPECT_EQ(f.status, (uint32_t)kDownloadNotFound);
}

// Cancel while the address is being opened (a server that never answers):
// the window's messages keep being dispatched, and the flag set by them ends
// the open without waiting for the server.
TEST_F(Downloader, CancelDuringAnOpen) {
  UINT_PTR timer = SetTimer(nullptr, 0, 300, PressCancel);
  Fetched f = Fetch(http + L"stall");
  KillTimer(nullptr, timer);
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.status, (uint32_t)kDownloadAborted);
  EXPECT_EQ(NewLog().find("did not answer"), std::string::npos);
  DownloadCancelRequested = false;
}

// A server that stalls ends the download after 60 s of silence, with the
// code of where it stalled, and the run goes on. A minute each.
struct Stall {
  const wchar_t* path;
  uint32_t status;
  const char* line;
};
// The path names the case in the test's name.
void PrintTo(const Stall& stall, std::ostream* out) { *out << Narrow(stall.path); }
struct DownloaderStall : Downloader, ::testing::WithParamInterface<Stall> {};

TEST_P(DownloaderStall, EndsTheDownload) {
  Fetched f = Fetch(http + GetParam().path);
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.status, GetParam().status);
  std::string log = NewLog();
  EXPECT_NE(log.find(GetParam().line), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, DownloaderStall,
    ::testing::Values(Stall{L"stall", kDownloadCannotOpen, "stall did not answer within 60 s; not downloaded"},
                      Stall{L"stall-body/100000", kDownloadReceiveFailed,
                            "stall-body/100000 sent nothing for 60 s; not downloaded"}));

// Redirects are followed here, each one logged with its target: every kind,
// whole and relative addresses, at most 10 (a loop ends there), and only to
// web addresses.
TEST_F(Downloader, RedirectsAreBoundedAndLogged) {
  std::string site = Narrow(http);
  struct {
    std::wstring path;
    uint32_t status;   // 1000 when the file arrives
    size_t followed;   // redirects logged as followed
    std::string line;  // a line of the log
  } cases[] = {
      {L"chain/10", 1000, 10, ";redirected: " + site + "chain/1 -> " + site + "chain/0\r\n"},
      {L"chain/11", kDownloadCannotOpen, 10, "chain/0, more than 10 redirects; not downloaded\r\n"},
      {L"to", kDownloadNotFound, 0, "!!! " + site + "to redirects to no readable address"},
      {L"to?file:///C:/windows/win.ini", kDownloadCannotOpen, 0, "win.ini, not a web address; not downloaded\r\n"},
      {L"loop", kDownloadCannotOpen, 10, "!!! " + site + "loop redirects to " + site + "loop, more than 10 redirects"},
  };
  for (const auto& c : cases) {
    Fetched f = Fetch(http + c.path);
    EXPECT_EQ(f.ok, c.status == 1000) << Narrow(c.path);
    EXPECT_EQ(f.status, c.status) << Narrow(c.path);
    EXPECT_TRUE(f.body == (f.ok ? Pattern(1000) : "")) << Narrow(c.path);
    std::string log = NewLog();
    EXPECT_EQ(Count(log, ";redirected: "), c.followed) << Narrow(c.path) << "\n" << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << Narrow(c.path) << "\n" << log;
  }
}

// From an https site redirects go on to https, never back to http.
TEST_F(Downloader, RedirectsFromHttpsNeverGoToHttp) {
  TrustedServerCertificate trust;
  ASSERT_TRUE(trust);
  std::wstring https = ServerAddress("trusted");
  ASSERT_TRUE(Fetch(https + L"file/1000").ok) << NewLog();
  struct {
    std::wstring address;
    bool ok;
  } cases[] = {
      {https + L"chain/3", true},
      {http + L"to?" + https + L"chain/0", true},
      {https + L"to?" + http + L"file/1000", false},
  };
  for (const auto& c : cases) {
    Fetched f = Fetch(c.address);
    EXPECT_EQ(f.ok, c.ok) << Narrow(c.address);
    EXPECT_EQ(f.status, c.ok ? 1000u : (uint32_t)kDownloadCannotOpen) << Narrow(c.address);
    std::string log = NewLog();
    if (!c.ok) {
      EXPECT_NE(log.find(", from https to http; not downloaded"), std::string::npos) << log;
    }
  }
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

// A tag of /resume that no earlier test run has used on this server.
std::wstring FreshTag() {
  static int n = 0;
  return std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++n);
}

// What the fault server answered and sent for a tag of /resume.
struct Served {
  int requests = 0;
  long long bytes = 0;
};
Served ServedFor(const std::wstring& http, const std::wstring& tag) {
  Fetched f = Fetch(http + L"resume-served/" + tag);
  Served s;
  sscanf(f.body.c_str(), "%d %lld", &s.requests, &s.bytes);
  return s;
}

// A body that breaks off is asked for again from where it stopped, within
// the call, and arrives whole: the server sends each byte once (a break may
// cost no more than one read block), unless it changed the file or cannot
// answer ranges, and then the bytes kept are dropped, never joined to the
// new ones.
TEST_F(Downloader, BrokenTransfersGoOnWhereTheyStopped) {
  ScratchFolder dir;
  std::wstring target = dir.Path(L"staged.dat");
  const uint32_t kSize = 1000000;
  struct {
    const wchar_t* query;
    bool whole;         // the server sends every byte once
    const char* line;   // a line of the log
    bool changed;       // the other version arrives
  } cases[] = {
      {L"cuts=1,600000,999999", true, "resumed at 600000 bytes", false},
      {L"cuts=500000&mode=ignore", false, "sends the whole file (changed, or no ranges); the 500000 bytes kept", false},
      {L"cuts=500000&mode=wrong", false, "answers a range other than the one asked for", false},
      {L"cuts=500000&mode=change", false, "sends the whole file (changed, or no ranges); the 500000 bytes kept", true},
  };
  for (const auto& c : cases) {
    std::wstring tag = FreshTag();
    std::wstring address = http + L"resume/" + tag + L"/" + std::to_wstring(kSize) + L"?" + c.query;
    uint32_t status = 0;
    uint64_t resumedAt = 0;
    ASSERT_TRUE(DownloadToFile(address.c_str(), target.c_str(), &status, &kSize, nullptr, &resumedAt)) << NewLog();
    EXPECT_EQ(status, kSize) << Narrow(c.query);
    EXPECT_TRUE(dir.Read(L"staged.dat") == (c.changed ? OtherPattern(kSize) : Pattern(kSize))) << Narrow(c.query);
    std::string log = NewLog();
    EXPECT_NE(log.find(c.line), std::string::npos) << Narrow(c.query) << "\n" << log;
    if (c.whole) {
      Served served = ServedFor(http, tag);
      EXPECT_EQ(served.requests, 4) << log;
      EXPECT_EQ(served.bytes, (long long)kSize) << log;
      EXPECT_EQ(resumedAt, 1u);
    } else {
      EXPECT_EQ(resumedAt, 0u) << Narrow(c.query);  // it came whole, from the start
    }
    EXPECT_EQ(GetFileAttributesW((target + L".$part$").c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

// A transfer that breaks off more often than it is asked for again fails,
// but what came is kept with its sidecar; the next call for the same entry
// asks only for the rest, and one for another entry starts from zero.
TEST_F(Downloader, KeptTransfersGoOnInTheNextRun) {
  ScratchFolder dir;
  std::wstring target = dir.Path(L"staged.dat"), partial = dir.Path(L"kept.part");
  const uint32_t kSize = 1000000;
  std::wstring tag = FreshTag();
  std::wstring address = http + L"resume/" + tag + L"/1000000?cuts=100000,200000,300000,400000";
  ResumeEntry entry;
  entry.partial = partial;
  entry.size = kSize;
  entry.crc = 0x12345678;
  uint32_t status = 0;
  uint64_t resumedAt = 0;
  EXPECT_FALSE(DownloadToFile(address.c_str(), target.c_str(), &status, &kSize, &entry, &resumedAt));
  EXPECT_EQ(status, (uint32_t)kDownloadReceiveFailed);
  EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
  std::string kept = dir.Read(L"kept.part"), sidecar = dir.Read(L"kept.part.resume");
  EXPECT_TRUE(kept == Pattern(400000));
  std::string log = NewLog();
  EXPECT_EQ(Count(log, "; asked for again in "), 3u) << log;
  for (const char* pause : {"in 1 s", "in 2 s", "in 4 s"}) EXPECT_NE(log.find(pause), std::string::npos) << log;

  ASSERT_TRUE(DownloadToFile(address.c_str(), target.c_str(), &status, &kSize, &entry, &resumedAt)) << NewLog();
  EXPECT_EQ(resumedAt, 400000u);
  EXPECT_TRUE(dir.Read(L"staged.dat") == Pattern(kSize));
  EXPECT_NE(NewLog().find("resumed at 400000 bytes"), std::string::npos);
  Served served = ServedFor(http, tag);
  EXPECT_EQ(served.requests, 5);
  EXPECT_EQ(served.bytes, (long long)kSize);
  EXPECT_EQ(GetFileAttributesW(partial.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(ResumeSidecarPath(partial).c_str()), INVALID_FILE_ATTRIBUTES);

  // Kept bytes of another entry, more of them than the entry's body may be,
  // or a sidecar that would add lines to the request: from zero.
  std::string validator = sidecar.substr(sidecar.find("validator "));
  struct {
    uint32_t crc;
    std::string partial, sidecar;
  } cases[] = {
      {0x12345679, kept, sidecar},
      {0x12345678, kept + std::string(1u << 20, 'x'), sidecar},
      {0x12345678, kept, sidecar.substr(0, sidecar.size() - validator.size()) + "validator \"v1\"\r\nX: y\n"},
  };
  for (const auto& c : cases) {
    dir.Write(L"kept.part", c.partial);
    dir.Write(L"kept.part.resume", c.sidecar);
    entry.crc = c.crc;
    ASSERT_TRUE(DownloadToFile(address.c_str(), target.c_str(), &status, &kSize, &entry, &resumedAt)) << NewLog();
    EXPECT_EQ(resumedAt, 0u) << c.crc << " " << c.partial.size();
    EXPECT_TRUE(dir.Read(L"staged.dat") == Pattern(kSize));
    Served now = ServedFor(http, tag);
    EXPECT_EQ(now.bytes - served.bytes, (long long)kSize) << NewLog();
    served = now;
  }
  // The same kept bytes for the same entry: only the rest.
  dir.Write(L"kept.part", kept);
  dir.Write(L"kept.part.resume", sidecar);
  entry.crc = 0x12345678;
  ASSERT_TRUE(DownloadToFile(address.c_str(), target.c_str(), &status, &kSize, &entry, &resumedAt)) << NewLog();
  EXPECT_EQ(resumedAt, 400000u);
  EXPECT_EQ(ServedFor(http, tag).bytes - served.bytes, (long long)kSize - 400000);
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
