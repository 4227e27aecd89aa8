// The real tessary.exe installing staged updates: the journal and its saved
// copies, the install script, the post-install batch file, rollback, locked
// files with the incomplete-update message and its retries, postpone and
// finalize, and an installation that is finished by a later run.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/key_text.h"
#include "common/site_crypto.h"
#include "tests/e2e/support.h"

namespace {
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteRegDword(const std::wstring& key, const wchar_t* name, DWORD value) {
  HKEY k;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) == 0) {
    RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
  }
}

bool ReadRegDword(const std::wstring& key, const wchar_t* name, DWORD* value) {
  DWORD size = sizeof *value, type = 0;
  return RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, value, &size) == 0 && type == REG_DWORD;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
    lines.push_back(text.substr(pos, end - pos));
  return lines;
}

// The journal's description of a saved copy with this content, as the
// installation writes it when it makes the copy.
std::string SavedLine(const std::string& content, const std::string& path) {
  Sha256Digest digest;
  Sha256OfBytes(content.data(), content.size(), &digest);
  return "!saved " + std::to_string(content.size()) + " " + HexText(digest.bytes, kSha256Bytes) + " " + path + "\n";
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

struct InstallTest : ::testing::Test {
  TessaryCopy tessary;  // its folder is the program folder: staging and backups land there
  ScratchFolder installed;
  std::unique_ptr<TestProduct> product;
  const std::wstring name = L"Alpha";

  void SetUp() override { DeleteRegValue(HKEY_CURRENT_USER, L"Software\\Vantrel\\Tessary", L"UpdateFailure"); }
  void TearDown() override {
    KillProcesses(L"tessary.exe");  // a box left open by a failed check
    DeleteRegValue(HKEY_CURRENT_USER, L"Software\\Vantrel\\Tessary", L"UpdateFailure");
  }

  void Install(const FileList& files) { product = std::make_unique<TestProduct>(installed, name, files); }
  std::wstring Staging() const { return tessary.dir().Path(name + L".5.0"); }
  void Stage(const FileList& files) {
    for (const auto& f : files) tessary.dir().Write(name + L".5.0\\" + f.first, f.second);
    RecordStagedSet(Staging());
  }
  std::wstring Journal() const { return tessary.dir().Path(L"rollback\\" + name + L".5.0\\_creport.txt"); }
  std::wstring Marker() const { return product->Path(L"plugins\\$changes$.$p$"); }
  std::string Log() const { return tessary.dir().Read(L"tessary.log"); }
  std::wstring Run(const std::wstring& words) const { return words + L" -o " + name; }
};

const FileList kBefore = {{L"a.txt", "old a"},
                          {L"keep.txt", "kept as it is"},
                          {L"sub\\b.txt", "old b"},
                          {L"gone.txt", "deleted by the script"},
                          {L"hello.bat", "@echo hello from the script\r\n"}};

const char kScript[] =
    "<!--CSC=1234abcd-->\r\n"
    "<TessaryScript>\r\n"
    " <INSTALL>\r\n"
    "  <SetRegistry path=\"Color\" string=\"blue\"/>\r\n"
    "  <SetRegistry path=\"Size\" dword=\"7\"/>\r\n"
    "  <SetRegistry path=\"Count\" dword=\"0x10\"/>\r\n"
    "  <SetRegistry path=\"Blob\" string=\"now text\"/>\r\n"
    "  <SetRegistry path=\"Long\" string=\"short\"/>\r\n"
    "  <DeleteFile name=\"gone.txt\"/>\r\n"
    "  <CreateFile name=\"a.txt\" text=\"written by the script\"/>\r\n"
    "  <CreateFile name=\"notes\\made.txt\" text=\"made\"/>\r\n"
    "  <ExecuteConsole name=\"hello.bat\" wait=\"yes\"/>\r\n"
    " </INSTALL>\r\n"
    " <USERCHANGE><Log text=\"not during an installation\"/></USERCHANGE>\r\n"
    "</TessaryScript>\r\n";

// The whole round trip: the script's changes and the staged files installed
// with saved copies and journal entries, then undone byte for byte, with
// the registry values the script changed.
TEST_F(InstallTest, InstallsWithJournalAndRollsBackByteForByte) {
  Install(kBefore);
  const std::wstring key = product->key();
  WriteRegString(HKEY_CURRENT_USER, key.c_str(), L"Color", L"red");
  WriteRegDword(key, L"Count", 3);
  // Values an added-value entry could not give back: another type, and a
  // string too long to compare.
  const BYTE blob[] = {0, 1, 2, 0xFF, 0x80};
  RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"Blob", REG_BINARY, blob, sizeof blob);
  const std::wstring longText(600, L'L');
  WriteRegString(HKEY_CURRENT_USER, key.c_str(), L"Long", longText);
  installed.Write(name + L"\\plugins\\tessary.bat", "@echo done> \"%~1batch-ran.txt\"\r\n");
  Tree before = Snapshot(product->folder());
  Stage({{L"a.txt", "new a"}, {L"sub\\b.txt", "new b"}, {L"newdir\\c.txt", "new c"}, {L"d.txt", "new d"}});
  tessary.dir().Write(name + L".5.0\\tessary.csc", kScript);
  RecordStagedSet(Staging());

  ASSERT_EQ(tessary.Run(Run(L"update")), 0u);
  Tree after = Snapshot(product->folder());
  EXPECT_EQ(after[L"a.txt"], "new a");
  EXPECT_EQ(after[L"sub\\b.txt"], "new b");
  EXPECT_EQ(after[L"newdir\\c.txt"], "new c");
  EXPECT_EQ(after[L"notes\\made.txt"], "made");
  EXPECT_EQ(after[L"keep.txt"], "kept as it is");
  EXPECT_EQ(after.count(L"gone.txt"), 0u);
  EXPECT_EQ(after[L"tessary.csc"], kScript);  // kept for the `script` command
  std::wstring text;
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, key.c_str(), L"Color", &text) && text == L"blue");
  DWORD number = 0;
  EXPECT_TRUE(ReadRegDword(key, L"Size", &number) && number == 7);
  EXPECT_TRUE(ReadRegDword(key, L"Count", &number) && number == 16);
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, (key + L"\\Update").c_str(), L"ScriptCRC", &text) &&
              text == L"1234abcd");
  EXPECT_FALSE(Exists(Staging()));
  EXPECT_FALSE(Exists(Marker()));
  for (int i = 0; i < 100 && !Exists(product->Path(L"plugins\\batch-ran.txt")); ++i) Sleep(50);
  EXPECT_TRUE(Exists(product->Path(L"plugins\\batch-ran.txt"))) << "the post-install batch file did not run";
  DeleteFileW(product->Path(L"plugins\\batch-ran.txt").c_str());

  std::string log = Log();
  EXPECT_NE(log.find("hello from the script"), std::string::npos) << log;
  EXPECT_EQ(log.find("not during an installation"), std::string::npos);
  EXPECT_NE(log.find(";Updating Alpha Ver.5.0 at "), std::string::npos) << log;

  // The journal: a change is written before it is made, a file changed
  // twice keeps its first saved copy, and the installation is bracketed.
  std::string journalText;
  {
    HANDLE h = CreateFileW(Journal().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buffer[65536];
    DWORD got = 0;
    ReadFile(h, buffer, sizeof buffer, &got, nullptr);
    journalText.assign(buffer, got);
    CloseHandle(h);
  }
  std::vector<std::string> lines = Lines(journalText);
  ASSERT_GE(lines.size(), 4u) << journalText;
  EXPECT_EQ(lines[0], "!utf-8");
  EXPECT_EQ(lines[1].rfind("!installing ", 0), 0u);
  EXPECT_EQ(lines.back(), "!installed");
  std::string folder = Narrow(product->folder()), backup = Narrow(tessary.dir().Path(L"rollback\\Alpha.5.0"));
  std::string keyText = Narrow(key);
  EXPECT_EQ(Count(journalText, "\n*" + folder + "\\a.txt*" + backup + "\\a.txt\n"), 2u) << journalText;
  EXPECT_EQ(Count(journalText, "\n$" + keyText + "\\Color*red\n"), 1u) << journalText;
  EXPECT_EQ(Count(journalText, "\n&" + keyText + "\\Size\n"), 1u);
  EXPECT_EQ(Count(journalText, "\n#" + keyText + "\\Count*3\n"), 1u);
  EXPECT_EQ(Count(journalText, "\n-" + folder + "\\gone.txt*" + backup + "\\gone.txt\n"), 1u);
  EXPECT_EQ(Count(journalText, "\n;" + folder + "\\newdir\n"), 1u);
  EXPECT_EQ(Count(journalText, "\n+" + folder + "\\newdir\\c.txt\n"), 1u);
  EXPECT_EQ(tessary.dir().Read(L"rollback\\Alpha.5.0\\a.txt"), "old a");

  // The script left in the product runs its USERCHANGE part for `script`.
  ASSERT_EQ(tessary.Run(Run(L"script")), 0u);
  EXPECT_NE(Log().find("ScriptLog: not during an installation"), std::string::npos) << Log();

  std::string boxes;
  EXPECT_EQ(RunRollback(Journal(), &boxes), 0u) << boxes;
  EXPECT_NE(boxes.find("[Rollback] Rollback succeeded."), std::string::npos) << boxes;
  EXPECT_EQ(Snapshot(product->folder()), before);
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, key.c_str(), L"Color", &text) && text == L"red");
  EXPECT_FALSE(ReadRegDword(key, L"Size", &number));
  EXPECT_TRUE(ReadRegDword(key, L"Count", &number) && number == 3);
  BYTE back[16];
  DWORD type = 0, size = sizeof back;
  EXPECT_TRUE(RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Blob", RRF_RT_ANY, &type, back, &size) == 0 &&
              type == REG_BINARY && size == sizeof blob && memcmp(back, blob, size) == 0);
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, key.c_str(), L"Long", &text) && text == longText);
  EXPECT_TRUE(Exists(product->Path(L"newdir")));  // created folders stay
  EXPECT_FALSE(Exists(tessary.dir().Path(L"rollback\\Alpha.5.0")));
}

// A damaged journal: the entry without its saved copy fails the rollback,
// every other entry is still undone, a line cut short is passed over, and
// the backup folder stays for another try.
TEST_F(InstallTest, RollbackOfADamagedJournalUndoesWhatItCan) {
  Install({{L"x.txt", "installed x"}, {L"y.txt", "installed y"}});
  std::wstring backup = tessary.dir().Path(L"rollback\\Alpha.5.0\\");
  tessary.dir().Write(L"rollback\\Alpha.5.0\\y.txt", "saved y");
  std::string folder = Narrow(product->folder());
  std::string journal = "!installing x\n*" + folder + "\\x.txt\n" + SavedLine("saved y", Narrow(backup) + "y.txt") +
                        "*" + folder + "\\y.txt*" + Narrow(backup) + "y.txt\n+" + folder + "\\never-made.txt\n+" + folder + "\\x.tx";
  tessary.dir().Write(L"rollback\\Alpha.5.0\\_creport.txt", journal);
  std::string boxes;
  EXPECT_EQ(RunRollback(Journal(), &boxes), 1u);
  EXPECT_NE(boxes.find("[Rollback] Rollback failed."), std::string::npos) << boxes;
  EXPECT_EQ(installed.Read(name + L"\\y.txt"), "saved y");
  EXPECT_EQ(installed.Read(name + L"\\x.txt"), "installed x");  // the cut line deleted nothing
  EXPECT_TRUE(Exists(Journal()));
}

// A target held open by another program: the check finds it and nothing is
// copied; with -r three retries 3 s apart, then the incomplete-update
// message, whose Help lists the file; Cancel marks the update as pending.
// A later finalize installs it.
TEST_F(InstallTest, LockedFileLeavesAPendingUpdateThatFinalizeCompletes) {
  Install({{L"a.txt", "old a"}, {L"locked.dll", "old dll"}});
  Stage({{L"a.txt", "new a"}, {L"locked.dll", "new dll"}});
  HANDLE lock = CreateFileW(product->Path(L"locked.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);

  HANDLE process = tessary.Start(Run(L"update -r \"" + RollbackTool() + L"\""));
  DialogInfo box;
  ASSERT_TRUE(WaitForDialog(GetProcessId(process), &box, 60000));
  EXPECT_EQ(box.caption, L"Vantrel Tessary Incomplete Update");
  EXPECT_NE(box.text.find(L"To complete the process, please close Alpha and click Retry."), std::wstring::npos)
      << box.text;
  EXPECT_EQ(installed.Read(name + L"\\a.txt"), "old a");  // nothing copied
  // Wine's message box does not act on its Help button, only on F1: both
  // send the owner the same help request.
  ASSERT_NE(GetDlgItem(box.window, IDHELP), nullptr);
  PostMessageW(GetDlgItem(box.window, IDRETRY), 0x004D /* WM_KEYF1 */, 0, 0);
  HWND list = nullptr;
  for (int i = 0; i < 100 && !list; ++i) {
    Sleep(100);
    list = FindWindowW(L"#32770", L"Vantrel Tessary Problem Files");
  }
  ASSERT_NE(list, nullptr) << "the Help button showed no list";
  wchar_t listText[4096] = {};
  HWND edit = FindWindowExW(list, nullptr, L"Edit", nullptr);
  if (edit) SendMessageW(edit, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(listText));
  EXPECT_NE(std::wstring(listText).find(product->Path(L"locked.dll") + L" - "), std::wstring::npos) << listText;
  // Wine's box also passes the request on through its default handling,
  // so the list may come a second time: close every one.
  for (int round = 0; round < 2 && list; ++round) {
    PressButton(list, IDOK);
    for (int i = 0; i < 100 && IsWindow(list); ++i) Sleep(50);
    list = nullptr;
    for (int i = 0; i < 10 && !list; ++i) {
      Sleep(100);
      list = FindWindowW(L"#32770", L"Vantrel Tessary Problem Files");
    }
  }
  PressButton(box.window, IDCANCEL);
  // Left pending, to be finished later: the installation did not complete.
  EXPECT_EQ(WaitExit(process), (DWORD)kExitInstallFailed);
  CloseHandle(lock);

  std::string log = Log();
  EXPECT_EQ(Count(log, "!!! Alpha was not completely updated:"), 4u) << log;  // the first check and 3 retries
  EXPECT_EQ(installed.Read(name + L"\\plugins\\$changes$.$p$"), "1");
  std::wstring failure;
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, L"Software\\Vantrel\\Tessary", L"UpdateFailure", &failure) &&
              failure == L"1");

  ASSERT_EQ(tessary.Run(Run(L"finalize")), 0u);
  EXPECT_EQ(installed.Read(name + L"\\a.txt"), "new a");
  EXPECT_EQ(installed.Read(name + L"\\locked.dll"), "new dll");
  EXPECT_FALSE(Exists(Marker()));
  EXPECT_FALSE(Exists(Staging()));
}

// Postpone only marks; finalize installs what is marked and nothing else; a
// marker whose staging folder is gone is removed with a warning; a script in
// a sub-folder is installed but stays staged.
TEST_F(InstallTest, PostponeThenFinalize) {
  Install({{L"a.txt", "old a"}});
  Stage({{L"a.txt", "new a"}, {L"extra\\tessary.csc", "<TessaryScript/>"}});
  ASSERT_EQ(tessary.Run(Run(L"finalize")), 0u);  // nothing marked: nothing done
  EXPECT_EQ(installed.Read(name + L"\\a.txt"), "old a");

  ASSERT_EQ(tessary.Run(Run(L"update postpone")), 0u);
  EXPECT_EQ(installed.Read(name + L"\\plugins\\$changes$.$p$"), "1");
  EXPECT_EQ(installed.Read(name + L"\\a.txt"), "old a");
  EXPECT_NE(Log().find(";Building Change_File Alpha Ver.5.0 at "), std::string::npos) << Log();

  ASSERT_EQ(tessary.Run(Run(L"finalize")), 0u);
  EXPECT_EQ(installed.Read(name + L"\\a.txt"), "new a");
  EXPECT_EQ(installed.Read(name + L"\\extra\\tessary.csc"), "<TessaryScript/>");
  EXPECT_TRUE(Exists(Staging() + L"\\extra\\tessary.csc"));
  EXPECT_FALSE(Exists(Staging() + L"\\a.txt"));
  EXPECT_FALSE(Exists(Marker()));

  DeleteTree(Staging());
  installed.Write(name + L"\\plugins\\$changes$.$p$", "1");
  ASSERT_EQ(tessary.Run(Run(L"finalize")), 0u);
  EXPECT_FALSE(Exists(Marker()));
  EXPECT_NE(Log().find("!Warning! " + Narrow(Marker()) + " was removed"), std::string::npos) << Log();
}

// An update left incomplete is offered at the next interactive start; Yes
// installs it.
TEST_F(InstallTest, InteractiveStartOffersToFinishAFailedUpdate) {
  Install({{L"a.txt", "old a"}});
  Stage({{L"a.txt", "new a"}});
  installed.Write(name + L"\\plugins\\$changes$.$p$", "1");
  WriteRegString(HKEY_CURRENT_USER, L"Software\\Vantrel\\Tessary", L"UpdateFailure", L"1");
  DialogInfo box;
  DWORD exitCode = 0;
  ASSERT_TRUE(RunAnsweringBox(tessary, L"-o " + name, IDYES, &box, &exitCode));
  EXPECT_EQ(box.caption, L"Vantrel Tessary Update Complete");
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(installed.Read(name + L"\\a.txt"), "new a");
  EXPECT_FALSE(Exists(Marker()));
  std::wstring failure;
  EXPECT_FALSE(ReadRegString(HKEY_CURRENT_USER, L"Software\\Vantrel\\Tessary", L"UpdateFailure", &failure));
}

// A plug-ins folder that cannot be written: the run offers to start again as
// administrator; Cancel leaves the product and the staged update alone.
TEST_F(InstallTest, UnwritablePluginsFolderOffersARestartAsAdministrator) {
  Install({{L"a.txt", "old a"}});
  Stage({{L"a.txt", "new a"}});
  // A folder where the writability probe wants its file makes the folder
  // unwritable for the program (Wine gives root every right).
  CreateDirectoryW(product->Path(L"plugins\\TessaryCheck.exe").c_str(), nullptr);
  DialogInfo box;
  DWORD exitCode = 0;
  ASSERT_TRUE(RunAnsweringBox(tessary, Run(L"update"), IDCANCEL, &box, &exitCode));
  EXPECT_EQ(box.caption, L"Tessary Internet Update");
  EXPECT_NE(box.text.find(L"You must have write permission for the " + product->Path(L"plugins") + L" folder."),
            std::wstring::npos)
      << box.text;
  EXPECT_NE(box.text.find(L"Would you like to re-run Tessary as administrator?"), std::wstring::npos);
  EXPECT_EQ(exitCode, (DWORD)kExitInstallFailed);
  EXPECT_EQ(installed.Read(name + L"\\a.txt"), "old a");
  EXPECT_TRUE(Exists(Staging() + L"\\a.txt"));
}

// An installation that stops half way (here: a file stands where the update
// needs a folder) is finished by a later run in the same journal, so one
// rollback gives back every file of both attempts.
TEST_F(InstallTest, UnfinishedInstallationIsContinuedAndRolledBackAsOne) {
  Install({{L"a.txt", "old a"}, {L"b.txt", "old b"}, {L"blocker", "a file where a folder will be"}});
  Tree before = Snapshot(product->folder());
  Stage({{L"a.txt", "new a"}, {L"b.txt", "new b"}, {L"blocker\\inner.txt", "inner"}});
  tessary.dir().Write(name + L".5.0\\tessary.csc",
                      "<TessaryScript><INSTALL><CreateFile name=\"made.txt\" text=\"made\"/></INSTALL>"
                      "</TessaryScript>");
  RecordStagedSet(Staging());
  DialogInfo box;
  DWORD exitCode = 0;
  ASSERT_TRUE(RunAnsweringBox(tessary, Run(L"update"), IDCANCEL, &box, &exitCode));
  EXPECT_EQ(box.caption, L"Vantrel Tessary Incomplete Update");
  EXPECT_EQ(installed.Read(name + L"\\a.txt"), "new a");
  EXPECT_EQ(installed.Read(name + L"\\plugins\\$changes$.$p$"), "1");

  // The user clears the way; the next start finishes the installation.
  DeleteFileW(product->Path(L"blocker").c_str());
  ASSERT_EQ(tessary.Run(Run(L"finalize")), 0u);
  EXPECT_EQ(installed.Read(name + L"\\blocker\\inner.txt"), "inner");
  EXPECT_EQ(installed.Read(name + L"\\b.txt"), "new b");
  EXPECT_FALSE(Exists(Marker()));

  std::string boxes;
  EXPECT_EQ(RunRollback(Journal(), &boxes), 0u) << boxes;
  Tree after = Snapshot(product->folder());
  before.erase(L"blocker");  // the user deleted it; rollback does not know it
  EXPECT_EQ(after, before);
}

// Saved copies are the installation's own: a product file named like the
// journal is saved apart from it, and a file that lies where a saved copy
// goes but that this installation did not save (here, planted before an
// unfinished installation goes on) is replaced, not trusted.
TEST_F(InstallTest, SavedCopiesAreNeverTheJournalNorAFileFoundThere) {
  Install({{L"_creport.txt", "the user's own report"}, {L"a.txt", "old a"}});
  Tree before = Snapshot(product->folder());
  Stage({{L"_creport.txt", "a new report"}, {L"a.txt", "new a"}});
  tessary.dir().Write(L"rollback\\Alpha.5.0\\_creport.txt", "!installing " + Narrow(Staging()) + "\n");
  tessary.dir().Write(L"rollback\\Alpha.5.0\\a.txt", "planted");

  ASSERT_EQ(tessary.Run(Run(L"update")), 0u);
  EXPECT_EQ(installed.Read(name + L"\\_creport.txt"), "a new report");
  EXPECT_EQ(installed.Read(name + L"\\a.txt"), "new a");
  std::string journal = tessary.dir().Read(L"rollback\\Alpha.5.0\\_creport.txt");
  EXPECT_EQ(journal.rfind("!installing ", 0), 0u) << journal;
  EXPECT_EQ(Lines(journal).back(), "!installed") << journal;

  std::string boxes;
  EXPECT_EQ(RunRollback(Journal(), &boxes), 0u) << boxes;
  EXPECT_EQ(Snapshot(product->folder()), before);
}

// A journal written by hand beside the program: a rollback undoes only what
// an installation of the product could have changed and refuses the rest,
// which makes it fail; the lines it may act on are still undone.
TEST_F(InstallTest, RollbackRefusesWhatTheInstallationCouldNotHaveChanged) {
  Install({{L"a.txt", "installed a"}, {L"b.txt", "installed b"}, {L"c.txt", "installed c"}});
  const std::wstring key = product->key();
  WriteRegString(HKEY_CURRENT_USER, key.c_str(), L"Color", L"blue");
  std::wstring version;
  ASSERT_TRUE(ReadRegString(HKEY_CURRENT_USER, key.c_str(), L"Version", &version));
  ScratchFolder outside;
  outside.Write(L"victim.txt", "not the product's");
  outside.Write(L"other.txt", "not the product's either");
  outside.Write(L"payload.txt", "from outside");
  installed.Write(name + L"-not\\x.txt", "a sibling's file");  // its name begins like the product's folder
  tessary.dir().Write(L"rollback\\Alpha.5.0\\saved-c.txt", "saved c");
  tessary.dir().Write(L"rollback\\Alpha.5.0\\any.txt", "saved elsewhere");
  const std::string p = Narrow(product->folder()), b = Narrow(tessary.dir().Path(L"rollback\\Alpha.5.0"));
  const std::string k = Narrow(key), run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::string journal = "!installing x\n!value " + k + "\\Color\n" +
                              "*" + Narrow(outside.Path(L"victim.txt")) + "*" + b + "\\any.txt\n" +
                              "+" + Narrow(outside.Path(L"other.txt")) + "\n" +
                              "*" + p + "\\a.txt*" + Narrow(outside.Path(L"payload.txt")) + "\n" +
                              "*" + p + "\\b.txt*" + b + "\\_creport.txt\n" +
                              "*" + p + "\\sub\\..\\..\\" + Narrow(name) + "-not\\x.txt*" + b + "\\any.txt\n" +
                              "$" + run + "\\Tessary*evil.exe\n" +
                              "&" + k + "\\Version\n" +
                              "$" + k + "\\Color*red\n" +
                              SavedLine("saved c", b + "\\saved-c.txt") + "*" + p + "\\c.txt*" + b + "\\saved-c.txt\n";
  tessary.dir().Write(L"rollback\\Alpha.5.0\\_creport.txt", journal);

  std::string boxes;
  EXPECT_EQ(RunRollback(Journal(), &boxes), 1u);
  EXPECT_NE(boxes.find("[Rollback] Rollback failed."), std::string::npos) << boxes;
  EXPECT_EQ(outside.Read(L"victim.txt"), "not the product's");
  EXPECT_EQ(outside.Read(L"other.txt"), "not the product's either");
  EXPECT_EQ(installed.Read(name + L"\\a.txt"), "installed a");
  EXPECT_EQ(installed.Read(name + L"\\b.txt"), "installed b");
  EXPECT_EQ(installed.Read(name + L"-not\\x.txt"), "a sibling's file");
  std::wstring text;
  EXPECT_FALSE(ReadRegString(HKEY_CURRENT_USER, std::wstring(run.begin(), run.end()).c_str(), L"Tessary", &text));
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, key.c_str(), L"Version", &text) && text == version);
  // What the installation could have changed is undone all the same.
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, key.c_str(), L"Color", &text) && text == L"red");
  EXPECT_EQ(installed.Read(name + L"\\c.txt"), "saved c");
  EXPECT_EQ(tessary.dir().Read(L"rollback\\Alpha.5.0\\_creport.txt"), journal);
}
// Saved copies are restored only as they were made. One replaced by other
// bytes beside the journal, or a file whose other name (a second link kept
// by another program) is written in place after the installation: the
// product gets neither those bytes nor anything else from it, and the
// rollback fails. A saved copy made of a file with another name is a copy
// of its own, so that other program's writes never reach it.
TEST_F(InstallTest, RollbackRestoresASavedCopyOnlyAsItWasMade) {
  Install({{L"a.txt", "old a"}, {L"b.txt", "old b"}, {L"linked.txt", "old linked"}});
  ScratchFolder other;
  ASSERT_TRUE(CreateHardLinkW(other.Path(L"linked.txt").c_str(), product->Path(L"linked.txt").c_str(), nullptr));
  Stage({{L"a.txt", "new a"}, {L"b.txt", "new b"}, {L"linked.txt", "new linked"}});
  ASSERT_EQ(tessary.Run(Run(L"update")), 0u);
  ASSERT_EQ(installed.Read(name + L"\\linked.txt"), "new linked");
  EXPECT_NE(tessary.dir().Read(L"rollback\\Alpha.5.0\\_creport.txt").find(SavedLine("old a", Narrow(tessary.dir().Path(L"rollback\\Alpha.5.0\\a.txt")))),
            std::string::npos);
  // The other program writes its own name in place.
  HANDLE h = CreateFileW(other.Path(L"linked.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  WriteFile(h, "OTHER", 5, &put, nullptr);
  CloseHandle(h);
  std::string boxes;
  {
    // Forged beside the journal: same size, other bytes.
    std::string saved = tessary.dir().Read(L"rollback\\Alpha.5.0\\a.txt");
    DeleteFileW(tessary.dir().Path(L"rollback\\Alpha.5.0\\a.txt").c_str());
    tessary.dir().Write(L"rollback\\Alpha.5.0\\a.txt", "BAD a");
    ASSERT_EQ(saved, "old a");
  }
  EXPECT_EQ(RunRollback(Journal(), &boxes), 1u) << boxes;
  EXPECT_NE(boxes.find("[Rollback] Rollback failed."), std::string::npos) << boxes;
  EXPECT_EQ(installed.Read(name + L"\\a.txt"), "new a");
  EXPECT_EQ(installed.Read(name + L"\\b.txt"), "old b");
  EXPECT_EQ(installed.Read(name + L"\\linked.txt"), "old linked");
}

// Rollback undoes only what the installation did: a file the journal names
// that still holds the bytes of its saved copy (the installation failed, on
// a full disk, before replacing it) is left alone, even while another
// program holds it so that it could not be replaced.
TEST_F(InstallTest, RollbackLeavesAFileThatStillHoldsItsOldBytes) {
  Install({{L"a.txt", "old a"}, {L"b.txt", "old b"}});
  Tree before = Snapshot(product->folder());
  Stage({{L"a.txt", "new a"}, {L"b.txt", "new b"}});
  ASSERT_EQ(tessary.Run(Run(L"update")), 0u);
  // As if the installation had never replaced a.txt.
  installed.Write(name + L"\\a.txt", "old a");
  HANDLE held = CreateFileW(product->Path(L"a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string boxes;
  EXPECT_EQ(RunRollback(Journal(), &boxes), 0u) << boxes;
  CloseHandle(held);
  EXPECT_EQ(boxes.find("Rollback error"), std::string::npos) << boxes;
  EXPECT_EQ(Snapshot(product->folder()), before);
}
// A product file that another program names too (a hard link), and that the
// other program writes in place after the installation: the rollback puts
// back the product file's own old bytes, not what the other program wrote.
TEST_F(InstallTest, RollbackRestoresAHardLinkedFilesOwnOldBytes) {
  Install({{L"a.txt", "old a"}});
  Tree before = Snapshot(product->folder());
  const std::wstring other = installed.Path(L"other.txt");
  ASSERT_TRUE(CreateHardLinkW(other.c_str(), product->Path(L"a.txt").c_str(), nullptr));
  Stage({{L"a.txt", "new a"}});
  ASSERT_EQ(tessary.Run(Run(L"update")), 0u);
  ASSERT_EQ(installed.Read(name + L"\\a.txt"), "new a");
  HANDLE h = CreateFileW(other.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const std::string written = "OTHER";  // the same size, so only the bytes differ
  DWORD put = 0;
  EXPECT_TRUE(WriteFile(h, written.data(), (DWORD)written.size(), &put, nullptr));
  CloseHandle(h);
  std::string boxes;
  EXPECT_EQ(RunRollback(Journal(), &boxes), 0u) << boxes;
  EXPECT_EQ(Snapshot(product->folder()), before);
  EXPECT_EQ(installed.Read(L"other.txt"), written);
}

// A product folder and files named outside the ANSI code page (Cyrillic and
// CJK): the journal names every path as it is, so the rollback restores them.
TEST_F(InstallTest, NamesOutsideTheCodePageAreInstalledAndRolledBack) {
  Install({});
  const std::wstring there = L"\u0410\u043b\u044c\u0444\u0430 \u6570\u636e";  // "Alfa" in Cyrillic, "data" in CJK
  const std::wstring cyrillic = L"\u0444\u0430\u0439\u043b.txt", cjk = L"\u76ee\u5f55\\\u6587\u4ef6.txt";
  const std::wstring folder = installed.Path(there);
  for (const auto& f : FileList{{L"app.exe", "program"}, {L"plugins\\readme.txt", "plug-ins"}, {L"a.txt", "old a"},
                                {cyrillic, "old cyrillic"}, {cjk, "old cjk"}})
    installed.Write(there + L"\\" + f.first, f.second);
  WriteRegString(HKEY_CURRENT_USER, product->key().c_str(), L"Path", folder);
  Tree before = Snapshot(folder);
  Stage({{L"a.txt", "new a"}, {cyrillic, "new cyrillic"}, {cjk, "new cjk"}, {L"\u65b0\\\u043d\u043e\u0432.txt", "added"}});

  ASSERT_EQ(tessary.Run(Run(L"update")), 0u);
  EXPECT_EQ(ReadFileBytes(folder + L"\\" + cyrillic), "new cyrillic");
  EXPECT_EQ(ReadFileBytes(folder + L"\\" + cjk), "new cjk");
  EXPECT_EQ(ReadFileBytes(folder + L"\\\u65b0\\\u043d\u043e\u0432.txt"), "added");
  std::string boxes;
  EXPECT_EQ(RunRollback(Journal(), &boxes), 0u) << boxes;
  EXPECT_TRUE(Snapshot(folder) == before);
}
// A change whose entry the journal could not name could never be undone: an
// installation holding one does not begin, and nothing of the product changes.
TEST_F(InstallTest, AChangeTheJournalCannotNameStopsTheInstallationBeforeItBegins) {
  Install({{L"a.txt", "old a"}});
  std::wstring deep;
  for (int i = 0; i < 10; ++i) deep += std::wstring(200, L'a' + i) + L"\\";
  Stage({{L"a.txt", "new a"}, {deep + L"b.txt", "new b"}});
  ASSERT_TRUE(Exists(Staging() + L"\\" + deep + L"b.txt"));

  DialogInfo box;
  DWORD exitCode = 0;
  ASSERT_TRUE(RunAnsweringBox(tessary, Run(L"update"), IDCANCEL, &box, &exitCode));
  EXPECT_EQ(box.caption, L"Vantrel Tessary Incomplete Update");
  EXPECT_EQ(exitCode, kExitInstallFailed);
  EXPECT_EQ(installed.Read(name + L"\\a.txt"), "old a");
  EXPECT_FALSE(Exists(product->Path(deep.substr(0, 200))));
  EXPECT_FALSE(Exists(Journal()));
  EXPECT_NE(Log().find("!!! The install journal cannot name"), std::string::npos) << Log();
}

// Only the set an update check staged and recorded is installed. Files
// planted in the product's staging folder, and a staging folder of another
// product with a script, are left alone and logged; a staged file changed
// after `postpone` is refused by `finalize`, which leaves the update incomplete.
TEST_F(InstallTest, OnlyTheRecordedStagedSetIsInstalled) {
  Install({{L"a.txt", "old a"}, {L"b.txt", "old b"}});
  TestProduct beta(installed, L"Beta", {{L"lib.dll", "old lib"}});
  tessary.dir().Write(L"Beta.5.0\\lib.dll", "planted lib");
  tessary.dir().Write(L"Beta.5.0\\tessary.csc",
                      "<TessaryScript><INSTALL><CreateFile name=\"ran.txt\" text=\"x\"/></INSTALL></TessaryScript>");
  Stage({{L"a.txt", "new a"}, {L"b.txt", "new b"}});
  tessary.dir().Write(name + L".5.0\\planted.dll", "planted");
  tessary.dir().Write(name + L".5.0\\more\\x.txt", "planted too");
  ASSERT_EQ(tessary.Run(L"update postpone -o Alpha|Beta"), 0u);
  EXPECT_TRUE(Exists(Marker()));
  EXPECT_FALSE(Exists(beta.Path(L"plugins\\$changes$.$p$")));
  tessary.dir().Write(name + L".5.0\\b.txt", "swapped b");

  DialogInfo box;
  DWORD exitCode = 0;
  ASSERT_TRUE(RunAnsweringBox(tessary, L"finalize -o Alpha|Beta", IDCANCEL, &box, &exitCode));
  EXPECT_EQ(box.caption, L"Vantrel Tessary Incomplete Update");
  EXPECT_EQ(installed.Read(name + L"\\a.txt"), "new a");
  EXPECT_EQ(installed.Read(name + L"\\b.txt"), "old b");
  EXPECT_FALSE(Exists(product->Path(L"planted.dll")));
  EXPECT_FALSE(Exists(product->Path(L"more")));
  EXPECT_EQ(tessary.dir().Read(name + L".5.0\\planted.dll"), "planted");
  EXPECT_EQ(installed.Read(L"Beta\\lib.dll"), "old lib");
  EXPECT_FALSE(Exists(beta.Path(L"ran.txt")));
  EXPECT_EQ(tessary.dir().Read(L"Beta.5.0\\lib.dll"), "planted lib");
  std::string log = Log();
  EXPECT_NE(log.find(Narrow(Staging()) + "\\planted.dll\" was not staged by an update check; left alone"),
            std::string::npos) << log;
  EXPECT_NE(log.find(Narrow(tessary.dir().Path(L"Beta.5.0")) + " holds no set staged by an update check; left alone"),
            std::string::npos) << log;
  EXPECT_NE(log.find(Narrow(Staging()) + "\\b.txt is not the file that was staged (changed since); refused"),
            std::string::npos) << log;
}
}  // namespace
