// Install scripts run in-process on real folders, registry and log: the
// sections per mode, conditions and Else, each element's effect and
// messages, and what a failed file installation stops.
#include "script/script.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/log.h"
#include "plugins/products.h"
#include "tests/support/scratch_folder.h"
#include "update/install_journal.h"

namespace {
const wchar_t kTestKey[] = L"Software\\TessaryTest\\Script";

// Reads a REG_SZ value under HKEY_CURRENT_USER into a fixed 1024-character buffer; any failure, a
// missing value, another type or a longer text, returns false and leaves *value unchanged.
bool ReadString(const wchar_t* key, const wchar_t* name, std::wstring* value) {
  wchar_t buffer[1024];
  // RegGetValueW takes the size in bytes, so this is 2048, not the 1024 characters.
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return false;
  *value = buffer;
  return true;
}

// Reads a REG_DWORD under HKEY_CURRENT_USER; a value of any other type counts as a failure.
bool ReadDword(const wchar_t* key, const wchar_t* name, DWORD* value) {
  DWORD size = sizeof *value;
  return RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, value, &size) == ERROR_SUCCESS;
}

// Each test gets a fresh scratch folder holding a program folder for the log and separate product,
// staging and backup folders, with the test registry key set up as the current product's main
// registry folder.
struct ScriptTest : ::testing::Test {
  ScratchFolder dir;
  ProductRecord product;
  std::wstring target, staging, backup;

  void SetUp() override {
    // The log file tessary.log is created in ProgramFolder, which is where Run deletes and reads
    // it.
    wcscpy(ProgramFolder, dir.Path(L"prog\\").c_str());
    CreateDirectoryW(ProgramFolder, nullptr);
    target = dir.Path(L"product\\");
    staging = dir.Path(L"staging\\");
    backup = dir.Path(L"backup\\");
    for (const std::wstring& f : {target, staging, backup}) CreateDirectoryW(f.c_str(), nullptr);
    // Script registry paths without an hkey resolve under this key: path="Number" lands in
    // kTestKey\Number, as the registry test checks.
    product.MainRegistryFolder.Assign(kTestKey);
    SetCurrentProduct(&product);
    // Starts from an empty key, so nothing left by an earlier test can satisfy a registry
    // condition.
    RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
  }
  void TearDown() override {
    // Closes the log as well as the product, so a test that stops early leaves no log open for the
    // next one.
    CloseLog();
    SetCurrentProduct(nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
  }

  // Runs the script text in install mode (with a journal) or change mode and
  // returns what it logged; *error gets the run's error text.
  std::string Run(const std::string& script, bool install, std::wstring* error = nullptr, std::string* journal = nullptr) {
    // Install mode reads the script from the staging folder and change mode from the product
    // folder.
    std::wstring path = (install ? staging : target) + L"tessary.csc";
    // dir.Write takes a path relative to the scratch folder, so the scratch prefix is cut off;
    // this relies on every folder here lying below it.
    dir.Write(path.substr(dir.path().size()), script);
    // Deleting the old log makes each Run return only its own messages.
    DeleteFileW((std::wstring(ProgramFolder) + L"tessary.log").c_str());
    OpenLog();
    InstallJournal log;
    std::wstring journalPath = backup + L"_creport.txt";
    // Only install mode gets a journal; change mode passes no journal and no staging or backup
    // folder to RunScriptFile.
    if (install) log.Open(journalPath, false);
    std::wstring failure;
    // Run expects RunScriptFile to return true even when an element fails; such failures come back
    // only through the failure text, and false is expected only for a script file that cannot be
    // opened.
    EXPECT_TRUE(RunScriptFile(path, install, install ? staging : std::wstring(), target, install ? &log : nullptr,
                              install ? backup : std::wstring(), &failure));
    // Both the journal and the log are closed before either is read back below.
    log.Close();
    CloseLog();
    // Removing the script keeps it from showing up as a file in the product or staging folder in
    // later cases.
    DeleteFileW(path.c_str());
    if (error) *error = failure;
    if (journal) {
      // Without the encoding mark and the descriptions of saved copies,
      // which the rollback tests check.
      std::string text = dir.Read(journalPath.substr(dir.path().size()));
      journal->clear();
      // Keeps each line ending in '\n'; a last line without one is dropped. For
      // "!utf-8\n+a\n!saved x\n" only "+a\n" remains.
      for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
        if (text.compare(pos, 7, "!saved ") != 0 && text.compare(pos, 7, "!utf-8\n") != 0)
          *journal += text.substr(pos, end + 1 - pos);
    }
    std::string text = dir.Read(L"prog\\tessary.log");
    // The log starts with a run header ending in a blank line; a log without it is returned whole.
    size_t start = text.find("\r\n\r\n");  // after the run header
    return start == std::string::npos ? text : text.substr(start + 4);
  }
  // Wrap("ALWAYS", "<X/>") gives "<TessaryScript><ALWAYS><X/></ALWAYS></TessaryScript>".
  static std::string Wrap(const std::string& section, const std::string& body) {
    return "<TessaryScript><" + section + ">" + body + "</" + section + "></TessaryScript>";
  }
};

// Truncates every wide character to one byte, so it is only meant for ASCII paths.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Which sections run in which mode, and the control structure: a condition
// is an if-block, Else refers to the last condition evaluated in its own
// block, a condition that cannot be evaluated changes nothing, and names
// match exactly.
TEST_F(ScriptTest, SectionsConditionsAndElse) {
  // Each case runs one script: every text in logged must appear in the log and no text in
  // notLogged may. In the first case the mixed-case <Always> section must not run, and in the
  // second the INSTALL section must not run in change mode.
  struct Case {
    std::string script;
    bool install;
    std::vector<const char*> logged, notLogged;
  } cases[] = {
      {"<TessaryScript><ALWAYS><Log text=\"always\"/></ALWAYS><INSTALL><Log text=\"install\"/></INSTALL>"
       "<USERCHANGE><Log text=\"change\"/></USERCHANGE><Always><Log text=\"case\"/></Always></TessaryScript>",
       true, {"ScriptLog: always", "ScriptLog: install"}, {"ScriptLog: change", "ScriptLog: case"}},
      {"<TessaryScript><ALWAYS><Log text=\"always\"/></ALWAYS><INSTALL><Log text=\"install\"/></INSTALL>"
       "<USERCHANGE><Log text=\"change\"/></USERCHANGE></TessaryScript>",
       false, {"ScriptLog: always", "ScriptLog: change"}, {"ScriptLog: install"}},
      {Wrap("ALWAYS", "<FileExists name=\"none\"/><Log text=\"between\"/><Else><Log text=\"else ran\"/></Else>"),
       false, {"ScriptLog: between", "ScriptLog: else ran"}, {}},
      {Wrap("ALWAYS", "<NotFileExists name=\"none\"><Log text=\"not ran\"/></NotFileExists><Else><Log text=\"e\"/></Else>"
                      "<FileExists/><Else><Log text=\"after missing\"/></Else>"),
       false, {"ScriptLog: not ran", "Missing \"name\" parameter in <FileExists>"},
       {"ScriptLog: e", "ScriptLog: after missing"}},
      {Wrap("ALWAYS", "<Else><Log text=\"first\"/></Else><FileExists name=\"none\"/><Else><Log text=\"one\"/></Else>"
                      "<Else><Log text=\"two\"/></Else>"),
       false, {"ScriptLog: one", "ScriptLog: two"}, {"ScriptLog: first"}},
      {Wrap("ALWAYS", "<NotFileExists name=\"none\"><FileExists name=\"none\"/></NotFileExists>"
                      "<Else><Log text=\"outer\"/></Else>"),
       false, {}, {"ScriptLog: outer"}},
      {Wrap("USERCHANGE", "<CopyFile name=\"x\"><Log text=\"copy block\"/></CopyFile><copyfile/><Log text=\"end\"/>"),
       false, {"ScriptLog: end"}, {"ScriptLog: copy block", "Missing"}},
      {Wrap("ALWAYS", "<FeatureExists name=\"avx\"/><NotFeatureExists name=\"avx\"><Log text=\"no avx\"/></NotFeatureExists>"
                      "<FeatureExists name=\"sse2\"><Log text=\"sse2\"/></FeatureExists>"),
       false, {"Unknown feature - avx", "ScriptLog: no avx", "ScriptLog: sse2"}, {}},
      {Wrap("ALWAYS", "<MessageResultIs value=\"1\"><Log text=\"one at start\"/></MessageResultIs><MessageResultIs/>"),
       false, {"ScriptLog: one at start", "Missing \"value\" parameter in <MessageResultIs>"}, {}},
      {Wrap("ALWAYS", "<ProcessRunning name=\"unit_tests.exe\"><Log text=\"running\"/></ProcessRunning>"
                      "<ProcessRunning name=\"UNIT_TESTS.EXE\"><Log text=\"case-blind\"/></ProcessRunning>"),
       false, {"ScriptLog: running"}, {"ScriptLog: case-blind"}},
  };
  // Cases traced: an Else before any condition is skipped while two Elses after a false FileExists
  // both run; a FileExists without name logs its message but leaves the earlier true result in
  // force, so the following Else stays skipped; a false condition nested inside a true block does
  // not reach the outer Else; lowercase copyfile is ignored silently; the unknown "avx" is logged
  // and NotFeatureExists still runs its block; MessageResultIs holds for 1 before any message;
  // process names match only in the same case.
  for (const Case& c : cases) {
    std::string log = Run(c.script, c.install);
    for (const char* s : c.logged) EXPECT_TRUE(Has(log, s)) << s << "\n in: " << c.script << "\n log: " << log;
    for (const char* s : c.notLogged) EXPECT_FALSE(Has(log, s)) << s << "\n in: " << c.script << "\n log: " << log;
  }
}

// File tests: content, size and CRC-32, and the missing-parameter rule.
TEST_F(ScriptTest, FileIsComparesContentSizeAndCrc) {
  // abc.txt holds the three bytes "abc" and empty.txt holds none, so size 3 and the CRC apply to
  // the first file only.
  dir.Write(L"product\\abc.txt", "abc");
  dir.Write(L"product\\empty.txt", "");
  struct Case {
    const char* attributes;
    bool holds;
  } cases[] = {
      {"name=\"abc.txt\" text=\"abc\"", true},     {"name=\"abc.txt\" text=\"abd\"", false},
      {"name=\"abc.txt\" text=\"ab\"", false},     {"name=\"empty.txt\" text=\"\"", true},
      {"name=\"abc.txt\" text=\"\"", false},       {"name=\"abc.txt\" size=\"3\"", true},
      {"name=\"abc.txt\" size=\"4\"", false},      {"name=\"abc.txt\" crc=\"352441c2\"", true},
      {"name=\"abc.txt\" crc=\"0x352441C2\"", true}, {"name=\"abc.txt\" crc=\"352441c3\"", false},
      {"name=\"none.txt\" size=\"0\"", false},     {"name=\"abc.txt\" text=\"abc\" size=\"3\" crc=\"352441c2\"", true},
  };
  for (const Case& c : cases) {
    // FileIs and its negation run on the same attributes, so exactly one of the two logs must
    // appear; the cases show that text must equal the whole content, the CRC is accepted with or
    // without 0x and in either case, a missing file fails even for size 0, and every given
    // attribute must hold.
    std::string body = std::string("<FileIs ") + c.attributes + "><Log text=\"holds\"/></FileIs>" +
                       "<NotFileIs " + c.attributes + "><Log text=\"fails\"/></NotFileIs>";
    std::string log = Run(Wrap("ALWAYS", body), false);
    EXPECT_EQ(Has(log, "ScriptLog: holds"), c.holds) << c.attributes << "\n" << log;
    EXPECT_EQ(Has(log, "ScriptLog: fails"), !c.holds) << c.attributes << "\n" << log;
  }
  // A size of -1 counts as no size given, so with no text or crc the element reports its
  // parameters as missing and skips its block.
  std::string log = Run(Wrap("ALWAYS", "<FileIs name=\"abc.txt\" size=\"-1\"><Log text=\"x\"/></FileIs>"), false);
  EXPECT_TRUE(Has(log, "Missing \"name\" or any of \"text\"|\"size\"|\"crc\" parameters in <FileIs>")) << log;
  EXPECT_FALSE(Has(log, "ScriptLog: x"));
}

// Registry conditions and SetRegistry with their journal records; every
// base, and the messages that stop an element.
TEST_F(ScriptTest, RegistryConditionsAndSetRegistry) {
  std::string journal;
  // Number is written twice with the same value, 0x1F and 31; Text is written as two strings and
  // then replaced by a number; the "null" hkey takes a full path from the root, and a path with no
  // backslash is refused.
  std::string log = Run(Wrap("INSTALL",
                             "<SetRegistry path=\"Number\" dword=\"0x1F\"/>"
                             "<SetRegistry path=\"Number\" dword=\"31\"/>"
                             "<SetRegistry path=\"Text\" string=\"first\"/>"
                             "<SetRegistry path=\"Text\" string=\"second\"/>"
                             "<SetRegistry path=\"Text\" dword=\"5\"/>"
                             "<SetRegistry hkey=\"null\" path=\"Software\\TessaryTest\\Script\\Sub\\Deep\" string=\"d\"/>"
                             "<SetRegistry hkey=\"null\" path=\"NoBackslash\" string=\"x\"/>"
                             "<SetRegistry path=\"Both\" string=\"a\" dword=\"1\"/><SetRegistry path=\"Neither\"/>"
                             "<SetRegistry string=\"a\"/>"
                             "<RegistryIs path=\"Number\" dword=\"0x1F\"><Log text=\"hex\"/></RegistryIs>"
                             "<RegistryIs path=\"Number\" dword=\"0X1F\"><Log text=\"capital\"/></RegistryIs>"
                             "<RegistryIs path=\"Sub\\Deep\" string=\"d\"><Log text=\"deep\"/></RegistryIs>"
                             "<RegistryIs path=\"Sub\\Deep\" string=\"D\"><Log text=\"case\"/></RegistryIs>"
                             "<RegistryExists path=\"Text\"><Log text=\"exists\"/></RegistryExists>"
                             "<NotRegistryExists path=\"Missing\"><Log text=\"absent\"/></NotRegistryExists>"
                             "<RegistryExists hkey=\"tessary\" path=\"NoSuchValue\"/><Else><Log text=\"not set\"/></Else>"),
                        true, nullptr, &journal);
  std::string key = "Software\\TessaryTest\\Script";
  // The string that a number replaces is saved whole, so a rollback can give it back.
  std::string saved = Narrow(backup) + "$registry$\\";
  // The journal up to the first "=" record must hold exactly two added values ("&") and the change
  // of Text with its old string inline after '*' ("$").
  EXPECT_EQ(journal.substr(0, journal.find("\n=") + 1),
            "&" + key + "\\Number\n&" + key + "\\Text\n$" + key + "\\Text*first\n");
  size_t savedAt = journal.find("\n=" + key + "\\Text*" + saved);
  ASSERT_NE(savedAt, std::string::npos) << journal;
  EXPECT_EQ(journal.substr(journal.find('\n', savedAt + 1) + 1), "&" + key + "\\Sub\\Deep\n");
  // The saved file's path runs from the '*' to the end of that journal line.
  std::string savedFile = journal.substr(journal.find('*', savedAt) + 1);
  savedFile.resize(savedFile.find('\n'));
  std::string value = dir.Read(std::wstring(savedFile.begin(), savedFile.end()).substr(dir.path().size()));
  // The 18 bytes are four for the value type followed by six UTF-16 characters and their
  // terminator: 4 + 7 * 2.
  EXPECT_EQ(value, std::string("\x01\0\0\0s\0e\0c\0o\0n\0d\0\0\0", 18));  // REG_SZ "second"
  DWORD number = 0;
  // Both writes to Number leave 31, and Text now holds the number 5 instead of a string.
  EXPECT_TRUE(ReadDword(kTestKey, L"Number", &number) && number == 31);
  EXPECT_TRUE(ReadDword(kTestKey, L"Text", &number) && number == 5);
  for (const char* s : {"added registry: Software\\TessaryTest\\Script\\Number",
                        "changed registry: Software\\TessaryTest\\Script\\Text", "Suspicious regfolder - NoBackslash",
                        "Please specify either \"string\" or \"dword\" parameter in <SetRegistry>",
                        "Neither of \"string\" or \"dword\" parameter is specified in <SetRegistry>",
                        "Missing \"path\" parameter in <SetRegistry>", "ScriptLog: hex", "ScriptLog: deep",
                        "ScriptLog: exists", "ScriptLog: absent", "ScriptLog: not set"})
    EXPECT_TRUE(Has(log, s)) << s << "\n" << log;
  // A capital "0X" prefix is not read as the same number here, and the string comparison in
  // RegistryIs keeps case.
  EXPECT_FALSE(Has(log, "ScriptLog: capital"));
  EXPECT_FALSE(Has(log, "ScriptLog: case"));

  // With no current product there is no main registry folder, so both registry elements only log
  // the problem.
  SetCurrentProduct(nullptr);
  log = Run(Wrap("ALWAYS", "<SetRegistry path=\"X\" string=\"y\"/><RegistryExists path=\"X\"/>"), false);
  EXPECT_TRUE(Has(log, "Registry problems (no MainRegistryFolder) in SetRegistry")) << log;
  EXPECT_TRUE(Has(log, "Registry problems (no MainRegistryFolder) in RegistryExists")) << log;
}

// The file commands in install mode: each change journaled with its saved
// copy; folders by a trailing backslash; install-only elements leave no
// trace in change mode.
TEST_F(ScriptTest, FileCommandsJournalTheirChanges) {
  // The product folder gets files to overwrite and delete, an empty folder and a non-empty one,
  // and a cache file for DropPluginsCache; staging holds the file that CopyFile installs.
  dir.Write(L"product\\old.txt", "old");
  dir.Write(L"product\\remove.txt", "remove me");
  dir.Write(L"product\\full\\keep.txt", "k");
  CreateDirectoryW((target + L"empty").c_str(), nullptr);
  dir.Write(L"product\\plugins\\$cache$.$p$", "cache");
  dir.Write(L"staging\\bin\\tool.dll", "tool");
  std::string journal;
  std::string log = Run(Wrap("INSTALL",
                             "<CreateFile name=\"old.txt\" text=\"new\"/><CreateFile name=\"logs\\deep\\\"/>"
                             "<CreateFile name=\"made.txt\"/><DeleteFile name=\"remove.txt\"/>"
                             "<DeleteFile name=\"empty\\\"/><DeleteFile name=\"full\\\"/><DeleteFile name=\"absent.txt\"/>"
                             "<DuplicateFile name=\"old.txt\" newname=\"copy\\old.txt\"/>"
                             "<CopyFile name=\"bin\\tool.dll\"><Log text=\"copied\"/></CopyFile>"
                             "<CopyFile name=\"absent.dll\"><Log text=\"never\"/></CopyFile><DropPluginsCache/>"
                             "<DeleteFile/><CreateFile name=\"\"/><DuplicateFile name=\"a\"/>"),
                        true, nullptr, &journal);
  // Overwriting with CreateFile saves the old content to the backup folder first, and DeleteFile
  // does the same before removing its file.
  EXPECT_EQ(dir.Read(L"product\\old.txt"), "new");
  EXPECT_EQ(dir.Read(L"backup\\old.txt"), "old");
  EXPECT_EQ(dir.Read(L"backup\\remove.txt"), "remove me");
  EXPECT_EQ(GetFileAttributesW((target + L"remove.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW((target + L"logs\\deep").c_str()), INVALID_FILE_ATTRIBUTES);
  // The empty folder is deleted, but the folder with keep.txt stays and only logs "Cannot delete
  // folder".
  EXPECT_EQ(GetFileAttributesW((target + L"empty").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(dir.Read(L"product\\full\\keep.txt"), "k");
  EXPECT_EQ(dir.Read(L"product\\copy\\old.txt"), "new");
  EXPECT_EQ(dir.Read(L"product\\bin\\tool.dll"), "tool");
  // CopyFile moves its file from staging into the product folder, so staging no longer holds it.
  EXPECT_EQ(GetFileAttributesW((staging + L"bin\\tool.dll").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW((target + L"plugins\\$cache$.$p$").c_str()), INVALID_FILE_ATTRIBUTES);
  // Builds the narrow form of a folder plus name, matching how journal lines spell paths.
  auto path = [&](const std::wstring& folder, const char* name) {
    std::string text;
    for (wchar_t c : folder) text += (char)c;
    return text + name;
  };
  // Per the expectations, "*" marks an overwritten file with its saved copy, "+" a created file
  // and "-" a deleted file with its saved copy; folders created or deleted and the absent file
  // leave no record.
  EXPECT_EQ(journal, "*" + path(target, "old.txt") + "*" + path(backup, "old.txt") + "\n+" + path(target, "made.txt") +
                         "\n-" + path(target, "remove.txt") + "*" + path(backup, "remove.txt") + "\n+" +
                         path(target, "copy\\old.txt") + "\n+" + path(target, "bin\\tool.dll") + "\n");
  for (const char* s : {"ScriptLog: copied", "Cannot delete folder: ", "Missing \"name\" parameter in <DeleteFile>",
                        "Missing \"name\" parameter in <CreateFile>",
                        "Missing \"name\" or \"newname\" parameter in <DuplicateFile>", "create: ", "delete: "})
    EXPECT_TRUE(Has(log, s)) << s << "\n" << log;
  EXPECT_FALSE(Has(log, "ScriptLog: never"));

  // The same commands in change mode do nothing and say nothing.
  log = Run(Wrap("USERCHANGE", "<CreateFile name=\"change.txt\"/><DeleteFile name=\"old.txt\"/><DropPluginsCache/>"),
            false);
  EXPECT_EQ(GetFileAttributesW((target + L"change.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(dir.Read(L"product\\old.txt"), "new");
  EXPECT_FALSE(Has(log, "create: ")) << log;
}

// Names may hold "..", but no file a script writes, deletes or saves a copy
// to lies outside the product's folder or the backup folder: such a command
// is refused, fails the run and leaves everything outside as it was.
TEST_F(ScriptTest, FileCommandsStayInsideTheProductAndBackupFolders) {
  // Each command reaches, directly or through "..", a file outside the allowed folders; untouched
  // names that file relative to the scratch folder.
  struct Case {
    const char* command;
    const wchar_t* untouched;  // below the scratch folder; must keep its content or stay absent
  } cases[] = {
      {"<CopyFile name=\"..\\victim.txt\"/>", L"victim.txt"},
      {"<CopyCOMComponent name=\"..\\victim.txt\"/>", L"victim.txt"},
      {"<CreateFile name=\"..\\victim.txt\" text=\"x\"/>", L"victim.txt"},
      {"<CreateFile name=\"..\\made\\\"/>", L"made"},
      {"<DeleteFile name=\"..\\victim.txt\"/>", L"victim.txt"},
      {"<DuplicateFile name=\"keep.txt\" newname=\"..\\victim.txt\"/>", L"victim.txt"},
      // Inside the product, but its saved copy would land in the product.
      {"<DeleteFile name=\"x\\..\\..\\product\\keep.txt\"/>", L"product\\keep.txt"},
      {"<CreateFile name=\"x\\..\\..\\product\\keep.txt\" text=\"x\"/>", L"product\\keep.txt"},
      // The journal itself.
      {"<CreateFile name=\"..\\backup\\_creport.txt\" text=\"x\"/>", L"backup\\_creport.txt"},
  };
  // victim.txt and keep.txt are rewritten each time so every case starts from the same content.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    dir.Write(L"victim.txt", "outside");
    dir.Write(L"product\\keep.txt", "kept");
    std::string before = dir.Read(c.untouched);
    bool existed = GetFileAttributesW(dir.Path(c.untouched).c_str()) != INVALID_FILE_ATTRIBUTES;
    std::wstring error;
    std::string journal;
    // The Log after the command must not run: a refused command fails the run as well as the
    // element.
    std::string log = Run(Wrap("INSTALL", std::string(c.command) + "<Log text=\"after\"/>"), true, &error, &journal);
    EXPECT_TRUE(Has(log, "is not inside")) << log;
    EXPECT_FALSE(Has(log, "ScriptLog: after")) << log;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(GetFileAttributesW(dir.Path(c.untouched).c_str()) != INVALID_FILE_ATTRIBUTES, existed);
    if (existed) {
      EXPECT_EQ(dir.Read(c.untouched), before);
    }
    // A refused command writes nothing to the journal.
    EXPECT_EQ(journal, "");
    // Removes "made" in case the CreateFile case for a folder created it, so the next case starts
    // without it.
    RemoveDirectoryW(dir.Path(L"made").c_str());
  }
}

// A failing file installation ends the run after its element: what came
// before stays, nothing after it runs in any enclosing block, and the error
// names the file.
TEST_F(ScriptTest, FailedCopyStopsTheRun) {
  dir.Write(L"staging\\blocked.txt", "new");
  // A folder with the file's name makes installing blocked.txt fail.
  CreateDirectoryW((target + L"blocked.txt").c_str(), nullptr);  // a folder where the file goes
  std::wstring error;
  // Per the expectations, the failure stops the run after the first Log inside CopyFile's own
  // block: "second", the rest of the enclosing block, the outer Log and the ALWAYS section all
  // stay silent.
  std::string log = Run("<TessaryScript><INSTALL><NotFileExists name=\"x\"><Log text=\"first\"/>"
                        "<CopyFile name=\"blocked.txt\"><Log text=\"own block\"/><Log text=\"second\"/></CopyFile>"
                        "<Log text=\"after\"/></NotFileExists><Log text=\"outer\"/></INSTALL>"
                        "<ALWAYS><Log text=\"next section\"/></ALWAYS></TessaryScript>",
                        true, &error);
  EXPECT_TRUE(Has(log, "ScriptLog: first"));
  EXPECT_TRUE(Has(log, "ScriptLog: own block"));
  for (const char* s : {"ScriptLog: second", "ScriptLog: after", "ScriptLog: outer", "ScriptLog: next section"})
    EXPECT_FALSE(Has(log, s)) << s << "\n" << log;
  // The error text must begin with the full target path of the file followed by " - ".
  EXPECT_EQ(error.rfind(target + L"blocked.txt - ", 0), 0u) << std::string(error.begin(), error.end());
}

// Hostile and odd scripts: no root, a header too short to hold a check code,
// a check code kept only in install mode, a file that cannot be opened, and
// nesting far deeper than any stack would take recursively.
TEST_F(ScriptTest, HeadersRootsAndDeepNesting) {
  std::wstring crc;
  // In change mode the check code in the header is not stored.
  Run("<!--CSC=abcdefgh--><TessaryScript/>", false);
  EXPECT_FALSE(ReadString((std::wstring(kTestKey) + L"\\Update").c_str(), L"ScriptCRC", &crc));
  // The header must hold a full check code; with fewer bytes nothing is stored.
  Run("<!--CSC=abc-->", true);  // 14 bytes: too short to hold a check code
  EXPECT_FALSE(ReadString((std::wstring(kTestKey) + L"\\Update").c_str(), L"ScriptCRC", &crc));
  // In install mode the eight-character code is stored as ScriptCRC under the product key's Update
  // subkey even though the root element is wrong, which is then logged.
  std::string log = Run("<!--CSC=abcdefgh--><Other/>", true);
  EXPECT_TRUE(ReadString((std::wstring(kTestKey) + L"\\Update").c_str(), L"ScriptCRC", &crc) && crc == L"abcdefgh");
  EXPECT_TRUE(Has(log, "Missing <TessaryScript> in script file")) << log;
  // A script file that cannot be opened is the case where RunScriptFile returns false.
  EXPECT_FALSE(RunScriptFile(target + L"none.csc", true, staging, target, nullptr, backup, nullptr));

  std::string deep;
  // Every level is true because no file n exists, so the bottom Log runs only if all 200000 levels
  // are entered.
  const int depth = 200000;
  for (int i = 0; i < depth; ++i) deep += "<NotFileExists name=\"n\">";
  deep += "<Log text=\"bottom\"/>";
  for (int i = 0; i < depth; ++i) deep += "</NotFileExists>";
  log = Run(Wrap("ALWAYS", deep), false);
  EXPECT_TRUE(Has(log, "ScriptLog: bottom"));
}

// Programs: ExecuteConsole captures the output when it waits; ExecuteW5P
// asks the API version and then sends the execute request in the code space
// the answer calls for, and survives an exception inside the plug-in.
TEST_F(ScriptTest, ExecuteConsoleAndPlugins) {
  // The batch file echoes "said" and its first argument, so "said hello" in the log shows the
  // waited output was captured.
  dir.Write(L"product\\say.bat", "@echo said %1\r\n");
  for (const wchar_t* name : {L"exec_00", L"exec_8d"})
    CopyFileW((TestPluginFolder() + name + L".w5p").c_str(), (target + name + L".w5p").c_str(), FALSE);
  CopyFileW((TestPluginFolder() + L"raise_24.w5p").c_str(), (target + L"raise_24.w5p").c_str(), FALSE);
  // The test plug-ins record the requests they get under this key, so it is cleared before and
  // after.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TessaryTest\\Execute");
  std::string log = Run(Wrap("ALWAYS",
                             "<ExecuteConsole name=\"say.bat\" param=\"hello\" wait=\"yes\"/>"
                             "<ExecuteW5P name=\"exec_00.w5p\" param=\"7\"/><ExecuteW5P name=\"exec_8d.w5p\"/>"
                             "<ExecuteW5P name=\"raise_24.w5p\"/><ExecuteW5P name=\"absent.w5p\"/>"
                             "<ExecuteW5P name=\"say.bat\"/><Execute/>"),
                        false);
  EXPECT_TRUE(Has(log, "said hello")) << log;
  std::wstring requests;
  EXPECT_TRUE(ReadString(L"Software\\TessaryTest\\Execute", L"exec_00", &requests));
  // Each plug-in records two requests; the first is the same for both, and the second differs in
  // its first field by the code space the answer chose, with its second field following param: 7
  // when given, 0 when absent.
  EXPECT_EQ(requests, L"10:0:0 1024:7:5 ");
  EXPECT_TRUE(ReadString(L"Software\\TessaryTest\\Execute", L"exec_8d", &requests));
  EXPECT_EQ(requests, L"10:0:0 24:0:5 ");
  EXPECT_TRUE(Has(log, "Exception in W5P execute - ")) << log;
  EXPECT_TRUE(Has(log, "Error in W5P execute (can't load w5p) - ")) << log;
  // A missing plug-in file produces no message naming it, while say.bat, which exists but is no
  // plug-in, logs that it can't be loaded.
  EXPECT_FALSE(Has(log, "absent.w5p")) << log;
  EXPECT_TRUE(Has(log, "Missing \"name\" parameter in <Execute>")) << log;
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TessaryTest\\Execute");
}
}  // namespace
