// Unattended runs of the real tessary.exe that meet a window: what the window
// says is in the log, the run goes on once it is answered or once it has
// waited its time, and the exit code says what became of the run. Also the
// log of a program in a folder named outside the ANSI code page, and update
// sites whose scheme is written in capitals.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/support.h"

namespace {
const wchar_t kSettingsKey[] = L"Software\\Vantrel\\Tessary";

// The log as written: its lines end in CR LF.
std::string LogOf(const TessaryCopy& tessary) { return tessary.dir().Read(L"tessary.log"); }

// Each window an unattended run can meet, answered as a person at the screen
// would: the box, its line in the log and the run's exit code.
TEST(UnattendedTest, EveryWindowIsLoggedAndTheRunEndsWithItsCode) {
  struct Case {
    const char* what;
    std::function<std::wstring(const TessaryCopy&)> prepare;  // gives the arguments
    const wchar_t* caption;
    const wchar_t* text;
    const char* logged;
    DWORD exitCode;
  };
  const Case cases[] = {
      {"compress without -f",
       [](const TessaryCopy&) { return std::wstring(L"compress"); },
       L"Folder unspecified", L"Usage is: \"tessary.exe compress -f _folder_to_compress_\"",
       "!!! Usage is: \"tessary.exe compress -f _folder_to_compress_\"\r\n", kExitUsageError},
      {"prepareftp with a \"changes\" folder left",
       [](const TessaryCopy& t) {
         t.dir().Write(L"updated\\Meridel.5.0\\a.txt", "a");
         t.dir().Write(L"changes\\keep.txt", "an earlier site");
         return std::wstring(L"prepareftp");
       },
       L"Building FTP Update", L"Please remove the \"changes\" folder and re-run Tessary.",
       "!!! Please remove the \"changes\" folder and re-run Tessary.\r\n", kExitBuildFailed},
      {"a site that answers with a web page instead of its manifest",
       [](const TessaryCopy& t) {
         t.dir().Write(L"site\\tessary.xml", "<html><body><h1>Welcome</h1></body></html>\n");
         return L"install -u " + t.dir().Path(L"site\\");
       },
       L"Error", L"Wrong format of updates description", "!!! Wrong format of updates description\r\n",
       kExitSiteFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TessaryCopy tessary;
    std::wstring arguments = c.prepare(tessary);
    DialogInfo box;
    DWORD exitCode = 0;
    ASSERT_TRUE(RunAnsweringBox(tessary, arguments, IDOK, &box, &exitCode));
    EXPECT_EQ(box.caption, c.caption);
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(exitCode, c.exitCode);
    std::string log = LogOf(tessary);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find(";The run ends with the exit code " + std::to_string(c.exitCode) + "\r\n"), std::string::npos)
        << log;
  }
}

// Nobody answers an announcement: it ends itself after its minute, as if
// dismissed without a choice, so its tick box is not taken and it comes again
// at the next run. The run itself did what it was asked. This case waits the
// whole time-out (about a minute).
TEST(UnattendedTest, UnansweredAnnouncementEndsItselfAndComesAgain) {
  ScratchFolder installed;
  TestProduct product(installed, L"Gamma", {{L"a.txt", "same a"}});
  const std::wstring shownName = L"Messages Gamma 5.0";
  DeleteRegValue(HKEY_CURRENT_USER, kSettingsKey, shownName.c_str());
  DeleteRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, shownName.c_str());

  TessaryCopy tessary;
  tessary.dir().Write(L"released\\Gamma.5.0\\a.txt", "same a");
  tessary.dir().Write(L"updated\\Gamma.5.0\\a.txt", "same a");
  tessary.dir().Write(L"updated\\Gamma.5.0\\_messages_.$$$", "7=Gamma 6 is out.\nSee the maker's site.\n");
  ASSERT_EQ(tessary.Run(L"prepareftp"), 0u);

  HANDLE process = tessary.Start(L"install -u " + tessary.dir().Path(L"changes\\") + L" -o Gamma");
  ASSERT_NE(process, nullptr);
  DialogInfo box;
  ASSERT_TRUE(WaitForDialog(GetProcessId(process), &box));
  EXPECT_EQ(box.caption, L"Vantrel Tessary - Announcement");
  // Ticked, but nobody presses a button.
  SendMessageW(GetDlgItem(box.window, 1010), BM_SETCHECK, BST_CHECKED, 0);
  DWORD started = GetTickCount();
  DWORD exitCode = WaitExit(process, 240000);
  DWORD waited = GetTickCount() - started;
  CloseHandle(process);
  EXPECT_EQ(exitCode, 0u);
  // The window waited for its time-out, not less (a timer never fires early).
  EXPECT_GE(waited, 50000u);

  std::string log = LogOf(tessary);
  EXPECT_NE(log.find(";Announcement 7 for Gamma 5.0: Gamma 6 is out."), std::string::npos) << log;
  EXPECT_NE(log.find("See the maker's site."), std::string::npos) << log;
  EXPECT_NE(log.find("!!! The window \"Vantrel Tessary - Announcement\" had no answer within 60 seconds and closed "
                     "itself\r\n"),
            std::string::npos)
      << log;
  std::wstring shown;
  if (ReadRegString(HKEY_CURRENT_USER, kSettingsKey, shownName.c_str(), &shown))
    EXPECT_EQ(shown.find(L"7,"), std::wstring::npos) << Narrow(shown);
}

// A program and a product in folders named outside the ANSI code page: the
// log is written beside the program all the same.
TEST(UnattendedTest, ProgramAndProductInCyrillicAndCjkFoldersWriteTheLog) {
  ScratchFolder root;
  const std::wstring productFolder = root.Path(L"\u041F\u0440\u043E\u0434\u0443\u043A\u0442 \u88FD\u54C1");
  root.Write(L"\u041F\u0440\u043E\u0434\u0443\u043A\u0442 \u88FD\u54C1\\app.exe", "program");
  root.Write(L"\u041F\u0440\u043E\u0434\u0443\u043A\u0442 \u88FD\u54C1\\plugins\\readme.txt", "plug-ins go here");
  root.Write(L"\u041F\u0440\u043E\u0434\u0443\u043A\u0442 \u88FD\u54C1\\a.txt", "same a");
  const std::wstring key = L"Software\\Vantrel\\TsqDelta";
  WriteRegString(HKEY_CURRENT_USER, key.c_str(), L"Exe", L"app.exe");
  WriteRegString(HKEY_CURRENT_USER, key.c_str(), L"Path", productFolder);
  WriteRegString(HKEY_CURRENT_USER, key.c_str(), L"Version", L"5.0");
  WriteRegString(HKEY_CURRENT_USER, key.c_str(), L"ProductName", L"Delta");

  TessaryCopy builder;
  builder.dir().Write(L"released\\Delta.5.0\\a.txt", "same a");
  builder.dir().Write(L"updated\\Delta.5.0\\a.txt", "same a");
  ASSERT_EQ(builder.Run(L"prepareftp"), 0u);

  const std::wstring programFolder = root.Path(L"\u0416\u0443\u0440\\\u65E5\u672C\\");
  root.Write(L"\u0416\u0443\u0440\\\u65E5\u672C\\keep.txt", "");
  const std::wstring exe = programFolder + L"tessary.exe";
  ASSERT_TRUE(CopyFileW(builder.exe().c_str(), exe.c_str(), FALSE));
  std::wstring cmd = L"\"" + exe + L"\" install -u " + builder.dir().Path(L"changes\\") + L" -o Delta";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, programFolder.c_str(), &si,
                             &pi));
  CloseHandle(pi.hThread);
  DWORD exitCode = WaitExit(pi.hProcess);
  CloseHandle(pi.hProcess);
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  EXPECT_EQ(exitCode, 0u);

  std::string log = ReadFileBytes(programFolder + L"tessary.log");
  EXPECT_NE(log.find(" log started "), std::string::npos) << log;
  EXPECT_NE(log.find(";Internet Update - \"Delta.5.0\" == "), std::string::npos) << log;
  EXPECT_NE(log.find("Nothing to update."), std::string::npos) << log;
}

// URL schemes are case-insensitive: "HTTP://" is a web address, not a folder
// named "HTTP:".
TEST(UnattendedTest, SchemesInCapitalsAreWebAddresses) {
  int port = ServerPort();
  ASSERT_NE(port, 0) << "the web server is not running";
  std::wstring siteName = UniqueSiteName(L"caps");
  std::wstring site = ServerFolder() + L"www\\" + siteName;
  CreateDirectoryW(site.c_str(), nullptr);
  {
    ScratchFolder page;
    page.Write(L"tessary.xml", "<html><body>Not a manifest</body></html>\n");
    ASSERT_TRUE(CopyFileW(page.Path(L"tessary.xml").c_str(), (site + L"\\tessary.xml").c_str(), FALSE));
  }
  std::wstring lower = SiteUrl(port, siteName);
  ASSERT_EQ(lower.compare(0, 7, L"http://"), 0);

  TessaryCopy tessary;
  DialogInfo box;
  DWORD exitCode = 0;
  // The page is fetched: the run finds it is no manifest.
  ASSERT_TRUE(RunAnsweringBox(tessary, L"install -u HTTP://" + lower.substr(7), IDOK, &box, &exitCode));
  EXPECT_EQ(box.text, L"Wrong format of updates description");
  EXPECT_EQ(exitCode, (DWORD)kExitSiteFailed);
  DeleteTree(site);

  // No TLS server listens there: a failed connection, not a missing file.
  EXPECT_EQ(tessary.Run(L"install -u Https://127.0.0.1:9/site/"), (DWORD)kExitSiteFailed);
  std::string log = LogOf(tessary);
  EXPECT_NE(log.find("Internet error ("), std::string::npos) << log;
  EXPECT_EQ(log.find("File not found."), std::string::npos) << log;
}
}  // namespace
