/*
 * Tests the program's log file as kept in a scratch folder set as both program and temp folder.
 * They check the header each run writes with CRLF line ends, and that a new run carries over the
 * tail of an earlier log. They also cover the next numbered name used when the log is locked or is
 * a hard link to another file, formatting and cutting of lines, and three message and file
 * helpers.
 */
#include "app/log.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <string>

#include "app/globals.h"
#include "tests/support/scratch_folder.h"

namespace {
// The header start as planted in old logs, with LF; the second form is how the log itself writes
// it, with CRLF.
const char kHeaderStart[] = ";\n;************************************************\n;Tessary";
const char kHeaderStartFile[] = ";\r\n;************************************************\r\n;Tessary";

struct LogTest : ::testing::Test {
  void SetUp() override {
    // Both folders point at the scratch folder, so every test's log appears there as tessary.log.
    wcscpy(ProgramFolder, dir.path().c_str());
    wcscpy(TempFolder, dir.path().c_str());
  }
  // Closing here, before the scratch folder member is destroyed, leaves no open log handle even
  // when an assertion ends the test early.
  void TearDown() override { CloseLog(); }
  std::string Log() { return dir.Read(L"tessary.log"); }
  ScratchFolder dir;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Searching again from p + 1 counts overlapping matches, so "aa" is found twice in "aaa".
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST_F(LogTest, FirstRunWritesHeaderOnly) {
  OpenLog();
  ASSERT_TRUE(IsLogOpen());
  CloseLog();
  std::string log = Log();
  EXPECT_EQ(log.rfind(kHeaderStartFile, 0), 0u) << log;
  EXPECT_NE(log.find(std::string(";Tessary ") + kVersionString + " log started "), std::string::npos);
  // A first run's log ends with the header's star line, a ";" line and an empty line, with nothing
  // after.
  EXPECT_EQ(log.substr(log.size() - 9), "**\r\n;\r\n\r\n");
}

TEST_F(LogTest, CarryOverStartsAtTheFirstHeaderOfTheLast100000Bytes) {
  // 250,000 bytes: a header early (cut away), filler, a header inside the tail.
  std::string old = std::string(kHeaderStart) + " old\n" + std::string(160000, 'a') + "\n" +
                    std::string(kHeaderStart) + " kept\n";
  // Padded to 250,000 bytes, the last 100,000 start at byte 150,000. That falls inside the
  // 160,000-byte filler, after the " old" header and before the " kept" one.
  old += std::string(250000 - old.size(), 'b');
  dir.Write(L"tessary.log", old);  // written with plain LF: no CR to lose
  OpenLog();
  CloseLog();
  std::string log = Log();
  EXPECT_EQ(log.find(" old"), std::string::npos);
  // The carried text begins at the kept header, and this run's header, the only one with the
  // version, follows it.
  EXPECT_EQ(log.find(";Tessary kept"), log.find(";Tessary"));
  EXPECT_EQ(log.rfind(kHeaderStartFile, 0), 0u);
  EXPECT_LE(log.size(), 100000u + 400u);
  EXPECT_EQ(Count(log, std::string(";Tessary ") + kVersionString), 1u);
}

TEST_F(LogTest, TailWithoutHeaderIsCarriedWhole) {
  std::string old = std::string(150000, 'c');
  dir.Write(L"tessary.log", old);
  OpenLog();
  CloseLog();
  std::string log = Log();
  // With no header in the tail, all 100,000 trailing 'c' bytes are kept, and the first other byte
  // starts this run's header.
  EXPECT_EQ(log.find_first_not_of('c'), 100000u);
}

// A log that is also another file (a hard link planted under its name in a
// folder that an elevated run writes) is neither emptied nor written: the run
// logs into the next name instead, and the other file stays as it was.
TEST_F(LogTest, LogPlantedAsALinkToAnotherFileIsLeftAlone) {
  std::wstring victim = dir.Write(L"victim.txt", "precious");
  ASSERT_TRUE(CreateHardLinkW(dir.Path(L"tessary.log").c_str(), victim.c_str(), nullptr));
  OpenLog();
  ASSERT_TRUE(IsLogOpen());
  EXPECT_EQ(LogPath(), dir.Path(L"tessary.lo0"));
  CloseLog();
  EXPECT_EQ(dir.Read(L"victim.txt"), "precious");
  // Both names are one file, so the planted name still reads as the victim's text.
  EXPECT_EQ(dir.Read(L"tessary.log"), "precious");
  EXPECT_EQ(dir.Read(L"tessary.lo0").find("precious"), std::string::npos);
}

// A log cut short by a crash often holds NUL bytes: the carry-over keeps
// what follows them.
TEST_F(LogTest, CarryOverKeepsTextAfterNulBytes) {
  std::string old = std::string(kHeaderStart) + " crashed\nbefore";
  old += std::string(64, '\0');
  old += "after the zeros\n";
  dir.Write(L"tessary.log", old);
  OpenLog();
  CloseLog();
  std::string log = Log();
  EXPECT_EQ(log.rfind(kHeaderStartFile, 0), 0u);
  // The NUL bytes stay in place, and the LF after them becomes CRLF like every carried line.
  EXPECT_NE(log.find(std::string("before") + std::string(64, '\0') + "after the zeros\r\n"), std::string::npos);
  EXPECT_EQ(Count(log, std::string(";Tessary ") + kVersionString), 1u);
}

TEST_F(LogTest, RunsAccumulateAndPercentSignsSurvive) {
  OpenLog();
  // Percent signs inside arguments must appear as they are, not be read as format codes.
  LogLineW(L"path \"%s\" %d\n", L"C:\\100% sure", 7);
  LogLine("narrow %s\n", "50%");
  CloseLog();
  LogLine("written while closed\n");
  OpenLog();
  CloseLog();
  std::string log = Log();
  EXPECT_NE(log.find("path \"C:\\100% sure\" 7\r\n"), std::string::npos);
  EXPECT_NE(log.find("narrow 50%\r\n"), std::string::npos);
  EXPECT_EQ(log.find("written while closed"), std::string::npos);
  // Text logged while closed is dropped, and each opening adds one header.
  EXPECT_EQ(Count(log, std::string(";Tessary ") + kVersionString), 2u);
}

TEST_F(LogTest, OverlongLinesAreCut) {
  OpenLog();
  std::wstring longWide(5000, L'w');
  LogLineW(L"%s\n", longWide.c_str());
  std::string longNarrow(5000, 'n');
  LogLine("%s\n", longNarrow.c_str());
  CloseLog();
  std::string log = Log();
  // One run of exactly 1023 'w' and none of 1024 shows the wide line cut to 1023 characters.
  EXPECT_EQ(Count(log, std::string(1023, 'w')), 1u);
  EXPECT_EQ(log.find(std::string(1024, 'w')), std::string::npos);
  EXPECT_EQ(log.find(std::string(1024, 'n')), std::string::npos);
}

TEST_F(LogTest, FallsBackToNumberedNamesWhenTheLogIsLocked) {
  std::wstring path = dir.Write(L"tessary.log", "");
  // Share mode 0 denies every other open until the handle is closed, so OpenLog must use
  // tessary.lo0.
  HANDLE lock = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  OpenLog();
  LogLine("here\n");
  CloseLog();
  CloseHandle(lock);
  EXPECT_NE(dir.Read(L"tessary.lo0").find("here"), std::string::npos);
}

TEST(Messages, ExceptionAndSystemTexts) {
  EXPECT_EQ(ExceptionText(0xC0000005), L"Exception 0xC0000005");
  std::wstring text = SystemErrorString(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(text.empty());
  // The system's message text holds no CR or LF anywhere.
  EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos);
}

TEST(Messages, WriteTextFileWritesUnchanged) {
  ScratchFolder dir;
  // Unlike the log, this writes LF unchanged, and it fails rather than creating missing folders.
  EXPECT_TRUE(WriteTextFile(dir.Path(L"m.txt").c_str(), "a\nb"));
  EXPECT_EQ(dir.Read(L"m.txt"), "a\nb");
  EXPECT_FALSE(WriteTextFile(dir.Path(L"no\\such\\m.txt").c_str(), "x"));
}
}  // namespace
