// The real tessary.exe: single instance, base-URL commands, -r, help, log.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/globals.h"
#include "tests/e2e/support.h"

namespace {
const wchar_t kKey[] = L"Software\\Vantrel\\Tessary";

struct StartupTest : ::testing::Test {
  void SetUp() override {
    DeleteRegValue(HKEY_CURRENT_USER, kKey, L"InternetUpdateURL");
    DeleteRegValue(HKEY_LOCAL_MACHINE, kKey, L"InternetUpdateURL");
    DeleteRegValue(HKEY_CURRENT_USER, kKey, L"UpdateFailure");
    DeleteRegValue(HKEY_LOCAL_MACHINE, kKey, L"UpdateFailure");
  }
  TessaryCopy tessary;
};

TEST_F(StartupTest, SetbaseurlStoresWithSlashAndResetRemoves) {
  EXPECT_EQ(tessary.Run(L"setbaseurl -u http://127.0.0.1:8080/site"), 0u);
  std::wstring value;
  ASSERT_TRUE(ReadRegString(HKEY_CURRENT_USER, kKey, L"InternetUpdateURL", &value));
  EXPECT_EQ(value, L"http://127.0.0.1:8080/site/");
  // The program's identity is written on every run.
  ASSERT_TRUE(ReadRegString(HKEY_CURRENT_USER, kKey, L"Exe", &value));
  EXPECT_EQ(value, L"tessary.exe");
  ASSERT_TRUE(ReadRegString(HKEY_CURRENT_USER, kKey, L"Version", &value));
  EXPECT_EQ(value, kVersionStringW);

  EXPECT_EQ(tessary.Run(L"resetbaseurl"), 0u);
  EXPECT_FALSE(ReadRegString(HKEY_CURRENT_USER, kKey, L"InternetUpdateURL", &value));
  EXPECT_FALSE(ReadRegString(HKEY_LOCAL_MACHINE, kKey, L"InternetUpdateURL", &value));
}

// A refused -u ends the run with the usage code: the user asked for that site
// or none, so no command runs and no other site is asked.
TEST_F(StartupTest, RefusedUrlEndsTheRunWithTheUsageCode) {
  ASSERT_EQ(tessary.Run(L"setbaseurl -u http://a.example/"), 0u);
  std::wstring overlong = L"http://127.0.0.1:9/" + std::wstring(281, L'x');
  ASSERT_EQ(overlong.size(), 300u);
  struct Case {
    std::wstring arguments;
    const char* logged;
  } cases[] = {
      {L"setbaseurl -u " + overlong, "!!! The -u value has 300 characters, more than the 259 a base URL can hold; refused"},
      {L"install -u " + overlong, "!!! The -u value has 300 characters, more than the 259 a base URL can hold; refused"},
      // An empty or blank value would make "/" the update site.
      {L"setbaseurl -u \"\"", "!!! The -u value is empty; refused"},
      {L"install -u \"   \"", "!!! The -u value is empty; refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.arguments.substr(0, 40)));
    EXPECT_EQ(tessary.Run(c.arguments), (DWORD)kExitUsageError);
    std::wstring value;
    ASSERT_TRUE(ReadRegString(HKEY_CURRENT_USER, kKey, L"InternetUpdateURL", &value));
    EXPECT_EQ(value, L"http://a.example/");
    std::string log = tessary.dir().Read(L"tessary.log");
    size_t run = log.rfind("Command line:");
    ASSERT_NE(run, std::string::npos) << log;
    log = log.substr(run);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // Neither the stored site nor the maker's is asked in its place.
    EXPECT_EQ(log.find("Internet error"), std::string::npos) << log;
    EXPECT_EQ(log.find("Remote Tessary version"), std::string::npos) << log;
    EXPECT_NE(log.find(";The run ends with the exit code 10"), std::string::npos) << log;
  }

  // The longest address that fits (259 characters) is read back whole at the
  // next start, not taken for absent.
  std::wstring longest = L"http://c.example/" + std::wstring(241, L'y') + L"/";
  ASSERT_EQ(longest.size(), 259u);
  ASSERT_EQ(tessary.Run(L"setbaseurl -u " + longest), 0u);
  DialogInfo box;
  DWORD exitCode = 0;
  ASSERT_TRUE(RunAnsweringBox(tessary, L"getbaseurl", IDOK, &box, &exitCode));
  EXPECT_EQ(box.text, longest);
}

TEST_F(StartupTest, GetbaseurlShowsUrlAndSecondInstanceEndsWithMinusTwo) {
  HANDLE first = tessary.Start(L"getbaseurl verbose -u http://127.0.0.1:9/x/");
  ASSERT_NE(first, nullptr);
  DialogInfo box;
  ASSERT_TRUE(WaitForDialog(GetProcessId(first), &box));
  EXPECT_EQ(box.caption, L"Base Internet Update URL");
  EXPECT_EQ(box.text, L"http://127.0.0.1:9/x/");
  // verbose is not looked for next to a base-URL word: the progress window stays hidden.
  HWND progress = FindWindowW(L"TessaryBatch", nullptr);
  ASSERT_NE(progress, nullptr);
  EXPECT_FALSE(IsWindowVisible(progress));

  TessaryCopy other;
  EXPECT_EQ(other.Run(L"getbaseurl"), (DWORD)-2);

  ASSERT_TRUE(PressButton(box.window, IDOK));
  EXPECT_EQ(WaitExit(first), 0u);
}

TEST_F(StartupTest, RunAfterExitStartsCommandWithStarsAsQuotes) {
  std::wstring target = tessary.dir().Path(L"made by r");
  std::wstring args = L"resetbaseurl -r \"cmd.exe /c mkdir *" + target + L"*\"";
  EXPECT_EQ(tessary.Run(args), 0u);
  DWORD start = GetTickCount();
  while (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES && GetTickCount() - start < 20000) Sleep(100);
  EXPECT_NE(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(StartupTest, HelpWritesTheCompiledHelpFile) {
  EXPECT_EQ(tessary.Run(L"help"), 0u);
  std::string chm = tessary.dir().Read(L"tessary.chm");
  KillProcesses(L"hh.exe");
  ASSERT_GE(chm.size(), 4u);
  EXPECT_EQ(chm.substr(0, 4), "ITSF");  // compiled HTML Help signature
  // The next start removes the left-over.
  EXPECT_EQ(tessary.Run(L"resetbaseurl"), 0u);
  EXPECT_EQ(GetFileAttributesW(tessary.dir().Path(L"tessary.chm").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(StartupTest, UnattendedRunWritesLogWithHeaderAndCommandLine) {
  EXPECT_EQ(tessary.Run(L"resetbaseurl"), 0u);
  EXPECT_EQ(tessary.Run(L"resetbaseurl -f x"), 0u);
  std::string log = tessary.dir().Read(L"tessary.log");
  // Two runs: the first carried over, both headers present.
  size_t first = log.find(std::string(";Tessary ") + kVersionString + " log started ");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(std::string(";Tessary ") + kVersionString + " log started ", first + 1), std::string::npos);
  EXPECT_NE(log.find("Command line: \"resetbaseurl -f x\"\r\n"), std::string::npos) << log;
}

TEST_F(StartupTest, UpdateFailureQuestionAnsweredNoOpensMainWindow) {
  WriteRegString(HKEY_CURRENT_USER, kKey, L"UpdateFailure", L"1");
  WriteRegString(HKEY_LOCAL_MACHINE, kKey, L"UpdateFailure", L"1");
  HANDLE p = tessary.Start(L"");
  ASSERT_NE(p, nullptr);
  DialogInfo box;
  ASSERT_TRUE(WaitForDialog(GetProcessId(p), &box));
  EXPECT_EQ(box.caption, L"Vantrel Tessary Update Complete");
  EXPECT_NE(box.text.find(L"Not all files were copied"), std::wstring::npos);
  PressButton(box.window, IDNO);
  HWND main = WaitForWindow(GetProcessId(p), L"Tessary");
  ASSERT_NE(main, nullptr);
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitExit(p), 0u);
  std::wstring value;
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, kKey, L"UpdateFailure", &value));  // asked again next time
}
}  // namespace
