// Self-update end to end: tessary.exe handing over to TessaryUpdater.exe,
// which closes it, replaces the executable and restarts it. The newer program
// is tessary_next.exe, the same sources reporting TESSARY_NEXT_VERSION; its
// update sites are built by its own prepareftp and served by nginx.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they build on.
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/key_text.h"
#include "common/site_crypto.h"
#include "tests/e2e/support.h"
#include "tests/support/test_keys.h"

namespace {
const wchar_t kSettingsKey[] = L"Software\\Vantrel\\Tessary";
const wchar_t kMakerKey[] = L"Software\\Vantrel\\";
const char kMutexName[] = "Tessary MUTEX|{C4D5F37C-5AF3-4239-AF30-482BEE9E8C25}";

std::wstring TestBinFolder() {
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring path = module;
  return path.substr(0, path.rfind(L'\\') + 1);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

const std::string& OldProgram() {
  static const std::string bytes = ReadFileBytes(DeliverablesFolder() + L"tessary.exe");
  return bytes;
}
const std::string& NextProgram() {
  static const std::string bytes = ReadFileBytes(TestBinFolder() + L"tessary_next.exe");
  return bytes;
}

// Ids of the running processes with this executable name.
std::vector<DWORD> ProcessesNamed(const wchar_t* exeName) {
  std::vector<DWORD> ids;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W pe = {};
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
    if (lstrcmpiW(pe.szExeFile, exeName) == 0) ids.push_back(pe.th32ProcessID);
  CloseHandle(snap);
  return ids;
}

// Waits for a process of this name other than `other` to show a dialog
// (the elevated side of a hand-off, a process of the same name, shows none);
// its id, or 0 on time-out.
DWORD WaitForDialogOfAnother(const wchar_t* exeName, DWORD other, DialogInfo* box, DWORD timeoutMs = 30000) {
  DWORD start = GetTickCount();
  for (;;) {
    for (DWORD id : ProcessesNamed(exeName))
      if (id != other && WaitForDialog(id, box, 100)) return id;
    if (GetTickCount() - start > timeoutMs) return 0;
    Sleep(100);
  }
}

// The whole chain has ended: the updater and every tessary it started. Each
// starts the next before it ends, so the end is one look at the running
// processes that finds none of either name.
void WaitForTheChain(const wchar_t* exeName = L"tessary.exe") {
  DWORD start = GetTickCount();
  for (;;) {
    bool running = false;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snap, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W pe = {};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok && !running; ok = Process32NextW(snap, &pe))
      running = lstrcmpiW(pe.szExeFile, exeName) == 0 || lstrcmpiW(pe.szExeFile, L"TessaryUpdater.exe") == 0;
    CloseHandle(snap);
    if (!running) return;
    ASSERT_LT(GetTickCount() - start, 120000u) << "the updater or tessary still runs";
    Sleep(100);
  }
}

// The processor a program is for (the Machine field of its file header), or 0.
WORD MachineOf(const std::string& image) {
  DWORD nt = 0;
  WORD machine = 0;
  if (image.size() < 0x40) return 0;
  memcpy(&nt, image.data() + 0x3c, sizeof nt);
  if (nt > image.size() - 6) return 0;
  memcpy(&machine, image.data() + nt + 4, sizeof machine);
  return machine;
}

// A real program for another processor than this test's, or empty: a 64-bit
// system keeps 32-bit programs in its WOW64 folder, and a 32-bit program sees
// the 64-bit ones through "sysnative".
std::string OtherProcessorProgram() {
  const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  WORD own = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew)->FileHeader.Machine;
  wchar_t folder[MAX_PATH];
  std::vector<std::wstring> candidates;
  if (GetSystemWow64DirectoryW(folder, MAX_PATH)) candidates.push_back(std::wstring(folder) + L"\\notepad.exe");
  if (GetWindowsDirectoryW(folder, MAX_PATH)) candidates.push_back(std::wstring(folder) + L"\\sysnative\\notepad.exe");
  for (const std::wstring& candidate : candidates) {
    std::string bytes = ReadFileBytes(candidate);
    if (MachineOf(bytes) && MachineOf(bytes) != own) return bytes;
  }
  return std::string();
}

// Starts the updater as tessary does: through the shell, from its folder.
HANDLE StartUpdaterIn(const std::wstring& folder, const std::wstring& arguments) {
  std::wstring updater = folder + L"TessaryUpdater.exe";
  CopyFileW((DeliverablesFolder() + L"TessaryUpdater.exe").c_str(), updater.c_str(), FALSE);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = updater.c_str();
  info.lpParameters = arguments.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = SW_HIDE;
  return ShellExecuteExW(&info) ? info.hProcess : nullptr;
}

// The names of the libraries whose functions a program imports (its import
// table, read from the file), in lower case; empty when it cannot be read.
std::vector<std::string> ImportedLibraries(const std::string& image) {
  std::vector<std::string> names;
  IMAGE_DOS_HEADER dos;
  if (image.size() < sizeof dos) return names;
  memcpy(&dos, image.data(), sizeof dos);
  size_t nt = (size_t)dos.e_lfanew;
  if (nt + 24 + 2 > image.size()) return names;
  IMAGE_FILE_HEADER file;
  memcpy(&file, image.data() + nt + 4, sizeof file);
  size_t optional = nt + 4 + sizeof file;
  WORD magic = 0;
  memcpy(&magic, image.data() + optional, sizeof magic);
  // The data directories follow the optional header's fixed part, which
  // differs between 32-bit and 64-bit programs.
  size_t directories = optional + (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? 112 : 96);
  IMAGE_DATA_DIRECTORY imports;
  if (directories + 2 * sizeof imports > image.size()) return names;
  memcpy(&imports, image.data() + directories + IMAGE_DIRECTORY_ENTRY_IMPORT * sizeof imports, sizeof imports);
  size_t sections = optional + file.SizeOfOptionalHeader;
  auto offsetOf = [&](DWORD rva) -> size_t {
    for (WORD i = 0; i < file.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER section;
      if (sections + (i + 1) * sizeof section > image.size()) return 0;
      memcpy(&section, image.data() + sections + i * sizeof section, sizeof section);
      if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData)
        return rva - section.VirtualAddress + section.PointerToRawData;
    }
    return 0;
  };
  for (size_t at = offsetOf(imports.VirtualAddress); at && at + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= image.size();
       at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR entry;
    memcpy(&entry, image.data() + at, sizeof entry);
    if (entry.Name == 0) break;
    size_t name = offsetOf(entry.Name);
    if (!name) break;
    std::string text(image.data() + name, strnlen(image.data() + name, image.size() - name));
    for (char& c : text) c = (char)tolower((unsigned char)c);
    names.push_back(text);
  }
  return names;
}

// A main manifest as a signed site lists the program, signed with `key`,
// as the updater is handed them.
void WriteSignedManifest(const ScratchFolder& folder, const std::string& program, const char* key) {
  Sha256Digest digest;
  ASSERT_TRUE(Sha256OfBytes(program.data(), program.size(), &digest));
  std::string manifest = "<Tessary version=\"" TESSARY_NEXT_VERSION "\" serial=\"1\" expires=\"99999999999\" exesize=\"" +
                         std::to_string(program.size()) + "\" exesha256=\"" + HexText(digest.bytes, kSha256Bytes) +
                         "\">\n</Tessary>\n";
  SiteKey signer;
  std::wstring problem;
  ASSERT_TRUE(signer.LoadPrivate(key, &problem));
  std::string signature;
  ASSERT_TRUE(signer.Sign(manifest, &signature));
  folder.Write(L"tessary.xml", manifest);
  folder.Write(L"tessary.xml.sig", signature);
}

// The folders under the Windows folder's "Temp" whose names begin with
// `prefix`: by default those that updaters made for their copies.
std::vector<std::wstring> UpdaterWorkFolders(const wchar_t* prefix = L"TessaryUpdate.") {
  wchar_t windows[MAX_PATH];
  GetSystemWindowsDirectoryW(windows, MAX_PATH);
  std::wstring temp = std::wstring(windows) + L"\\Temp\\";
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((temp + prefix + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  do found.push_back(temp + data.cFileName + L"\\");
  while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

// A window of the class "TessaryBatch" in a process of its own that takes
// its time to close, as tessary while a consent prompt waits: asked to close,
// it sets `asked` and closes only once `go` is set.
struct SlowToClose {
  HANDLE asked = nullptr, go = nullptr, process = nullptr;
  bool Start() {
    std::wstring events = L"TessaryHold" + std::to_wstring(GetCurrentProcessId());
    asked = CreateEventW(nullptr, TRUE, FALSE, (events + L".asked").c_str());
    go = CreateEventW(nullptr, TRUE, FALSE, (events + L".go").c_str());
    std::wstring tool = TestBinFolder() + L"window_tool.exe";
    std::wstring line = L"\"" + tool + L"\" hold TessaryBatch " + events;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(tool.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    process = pi.hProcess;
    for (int i = 0; i < 300 && !FindWindowW(L"TessaryBatch", nullptr); ++i) Sleep(100);
    return FindWindowW(L"TessaryBatch", nullptr) != nullptr;
  }
  // Its exit code once it has closed.
  DWORD Exit() { return WaitExit(std::exchange(process, nullptr)); }
  ~SlowToClose() {
    if (process) TerminateProcess(process, 1);
    for (HANDLE h : {asked, go, process})
      if (h) CloseHandle(h);
  }
};

// An updater that another hand placed in a hand-off folder: a program that
// leaves a mark when it runs, held open so that it cannot be overwritten or
// deleted (as if swapped in after tessary wrote its own; Wine lets root
// write a read-only file).
struct PlantedUpdater {
  std::wstring path;
  HANDLE held = INVALID_HANDLE_VALUE;
  explicit PlantedUpdater(const std::wstring& folder) : path(folder + L"TessaryUpdater.exe") {}
  bool Plant() {
    if (!CopyFileW((TestBinFolder() + L"planted_program.exe").c_str(), path.c_str(), FALSE)) return false;
    held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    return held != INVALID_HANDLE_VALUE;
  }
  bool Ran() const { return Exists(path + L".ran"); }
  ~PlantedUpdater() {
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    DeleteFileW(path.c_str());
    DeleteFileW((path + L".ran").c_str());
  }
};

struct SelfUpdateTest : ::testing::Test {
  TessaryCopy tessary;  // the program that is replaced
  ScratchFolder publisher, installed, handOff;
  std::wstring siteName, url;
  std::vector<std::wstring> keys;

  void SetUp() override {
    int port = ServerPort();
    ASSERT_NE(port, 0) << "the web server is not running";
    ASSERT_FALSE(OldProgram().empty());
    ASSERT_FALSE(NextProgram().empty());
    // An interactive start would first ask about an unfinished update.
    DeleteRegValue(HKEY_CURRENT_USER, kSettingsKey, L"UpdateFailure");
    DeleteRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, L"UpdateFailure");
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    siteName = L"self" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(now.QuadPart);
    url = L"http://127.0.0.1:" + std::to_wstring(port) + L"/" + siteName + L"/";
  }
  void TearDown() override {
    KillProcesses(L"TessaryUpdater.exe");
    KillProcesses(L"tessary.exe");
    KillProcesses(L"other.exe");
    DeleteTree(ServerFolder() + L"www\\" + siteName);
    for (const std::wstring& key : keys) RegDeleteTreeW(HKEY_CURRENT_USER, (kMakerKey + key).c_str());
  }
  std::wstring Site() const { return ServerFolder() + L"www\\" + siteName + L"\\"; }

  // An installed product whose site release changes one file.
  void InstallProduct(const std::wstring& name) {
    std::wstring folder = installed.Path(name);
    installed.Write(name + L"\\app.exe", "program");
    installed.Write(name + L"\\a.txt", "version one");
    installed.Write(name + L"\\plugins\\readme.txt", "plug-ins go here");
    std::wstring key = L"Tsq" + name;
    keys.push_back(key);
    WriteRegString(HKEY_CURRENT_USER, (kMakerKey + key).c_str(), L"Exe", L"app.exe");
    WriteRegString(HKEY_CURRENT_USER, (kMakerKey + key).c_str(), L"Path", folder);
    WriteRegString(HKEY_CURRENT_USER, (kMakerKey + key).c_str(), L"Version", L"5.0");
    WriteRegString(HKEY_CURRENT_USER, (kMakerKey + key).c_str(), L"ProductName", name);
    publisher.Write(L"released\\" + name + L".5.0\\a.txt", "version one");
    publisher.Write(L"updated\\" + name + L".5.0\\a.txt", "version two");
  }
  // Builds the site with prepareftp of the given program (and its words after
  // "prepareftp") and serves it.
  void Publish(const std::string& program, const std::wstring& words = L"") {
    std::wstring exe = publisher.Path(L"tessary.exe");
    HANDLE f = CreateFileW(exe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    WriteFile(f, program.data(), (DWORD)program.size(), &put, nullptr);
    CloseHandle(f);
    if (!Exists(publisher.Path(L"released"))) CreateDirectoryW(publisher.Path(L"released").c_str(), nullptr);
    if (!Exists(publisher.Path(L"updated"))) CreateDirectoryW(publisher.Path(L"updated").c_str(), nullptr);
    std::wstring cmd = L"\"" + exe + L"\" prepareftp" + words;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, publisher.path().c_str(),
                               &si, &pi));
    CloseHandle(pi.hThread);
    ASSERT_EQ(WaitExit(pi.hProcess), 0u);
    ASSERT_TRUE(MoveFileW(publisher.Path(L"changes").c_str(), Site().c_str()));
  }
  bool Staged(const std::wstring& product) {
    return tessary.dir().Read(product + L".5.0\\a.txt") == "version two";
  }
  std::string Log() { return tessary.dir().Read(L"tessary.log"); }
  // The program's identity as tessary writes it at start-up.
  void Register(const std::wstring& path, const wchar_t* exe) {
    WriteRegString(HKEY_CURRENT_USER, kSettingsKey, L"Path", path);
    if (exe) WriteRegString(HKEY_CURRENT_USER, kSettingsKey, L"Exe", exe);
    else DeleteRegValue(HKEY_CURRENT_USER, kSettingsKey, L"Exe");
  }
  // An update site address where nothing is found: the restarted program
  // logs its run and ends.
  std::wstring NoSite() const { return L"install -u " + handOff.Path(L"nosite\\"); }
  // Runs the updater in `work` with the words and presses OK on the box it
  // shows, whose text goes to `text` (empty when it ends without one).
  // Returns the exit code.
  DWORD RunUpdaterAnsweringBox(const ScratchFolder& work, const std::wstring& words, std::wstring* text) {
    text->clear();
    HANDLE updater = StartUpdaterIn(work.path(), words);
    if (!updater) return 0xDEAD;
    DialogInfo box;
    while (WaitForSingleObject(updater, 0) == WAIT_TIMEOUT) {
      if (!WaitForDialog(GetProcessId(updater), &box, 200)) continue;
      EXPECT_EQ(box.caption, L"Tessary Internet Update");
      *text = box.text;
      PressButton(box.window, IDOK);
      break;
    }
    return WaitExit(updater);
  }
};

// The update key configured in the machine root for the scope; the serial
// that runs store is removed afterwards.
struct ConfiguredKey {
  ConfiguredKey() {
    const char* pem = kTestSitePublicKey;
    WriteRegString(HKEY_LOCAL_MACHINE, kSettingsKey, L"UpdateKey", std::wstring(pem, pem + strlen(pem)));
  }
  ~ConfiguredKey() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) DeleteRegValue(root, kSettingsKey, L"UpdateSerial");
    DeleteRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, L"UpdateKey");
  }
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The whole hand-off: the old program downloads the newer one, writes and
// starts the updater, which closes it, replaces the executable and restarts it
// with the same words; the new program removes the updater and finishes the run.
TEST_F(SelfUpdateTest, NewerProgramReplacesTheRunningOneAndFinishesTheRun) {
  InstallProduct(L"Sun");
  Publish(NextProgram());
  std::wstring words = L"install -u " + url + L" -o Sun";
  HANDLE old = tessary.Start(words);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(WaitExit(old), 0u);
  WaitForTheChain();

  EXPECT_TRUE(ReadFileBytes(tessary.exe()) == NextProgram());
  for (const wchar_t* left : {L"tessary.new", L"tessary.new.part", L"TessaryUpdater.exe", L"tessary.exe.updating"})
    EXPECT_FALSE(Exists(tessary.dir().Path(left))) << left;
  EXPECT_TRUE(Staged(L"Sun")) << Log();
  std::string log = Log();
  size_t first = log.find("Remote Tessary version is " TESSARY_NEXT_VERSION ", updating Tessary...");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(";Starting \"" + std::string(tessary.folder().begin(), tessary.folder().end()) +
                     "TessaryUpdater.exe\" with \"install -u "),
            std::string::npos)
      << log;
  size_t second = log.find(";Tessary " TESSARY_NEXT_VERSION " log started ", first);
  ASSERT_NE(second, std::string::npos) << log;
  std::string commandLine(words.begin(), words.end());
  EXPECT_NE(log.find("Command line: \"" + commandLine + "\"", second), std::string::npos) << log;
  EXPECT_NE(log.find("Remote Tessary version is " TESSARY_NEXT_VERSION ", no need to update", second),
            std::string::npos)
      << log;
  // Only the new program staged the product.
  EXPECT_EQ(log.find(";Internet Update - \"Sun.5.0\""), log.find(";Internet Update - \"Sun.5.0\"", second));
}

// The updater closes whichever window the running program shows: the main
// window of an interactive run, or the progress window of an unattended one
// (here held open by the box of getbaseurl).
TEST_F(SelfUpdateTest, UpdaterClosesTheMainWindowOrTheProgressWindow) {
  struct Case {
    const wchar_t* words;
    const wchar_t* windowClass;
  };
  for (const Case& c : {Case{L"-o NoSuchProduct", L"Tessary"}, Case{L"getbaseurl", L"TessaryBatch"}}) {
    SCOPED_TRACE(c.windowClass);
    TessaryCopy copy;
    ScratchFolder work;
    work.Write(L"tessary.new", NextProgram());
    HANDLE old = copy.Start(c.words);
    ASSERT_NE(old, nullptr);
    // Both runs write Path and Exe before they show anything.
    DialogInfo box;
    if (lstrcmpW(c.windowClass, L"Tessary") == 0) ASSERT_NE(WaitForWindow(GetProcessId(old), c.windowClass), nullptr);
    else ASSERT_TRUE(WaitForDialog(GetProcessId(old), &box));
    ASSERT_NE(FindWindowW(c.windowClass, nullptr), nullptr);
    Sleep(500);  // the main window's first probe ends

    HANDLE updater = StartUpdaterIn(work.path(), NoSite());
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(WaitExit(updater), 0u);
    EXPECT_EQ(WaitExit(old, 10000), 0u);
    WaitForTheChain();
    EXPECT_TRUE(ReadFileBytes(copy.exe()) == NextProgram());
    EXPECT_FALSE(Exists(work.Path(L"tessary.new")));
    std::string log = copy.dir().Read(L"tessary.log");
    EXPECT_NE(log.find(";Tessary " TESSARY_NEXT_VERSION " log started "), std::string::npos) << log;
    std::wstring words = NoSite();
    EXPECT_NE(log.find("Command line: \"" + std::string(words.begin(), words.end()) + "\""), std::string::npos)
        << log;
  }
}

// Where the updater finds the program: Path with or without a trailing
// backslash, and Exe naming the file (another name than tessary.exe is
// replaced and started under that name; without Exe it is tessary.exe).
TEST_F(SelfUpdateTest, UpdaterFindsTheProgramThroughPathAndExe) {
  struct Case {
    bool trailingBackslash;
    const wchar_t* exe;   // the Exe value, or none
    const wchar_t* file;  // the file replaced and started
  };
  for (const Case& c : {Case{false, L"tessary.exe", L"tessary.exe"}, Case{true, L"tessary.exe", L"tessary.exe"},
                        Case{false, L"renamed.exe", L"renamed.exe"}, Case{true, nullptr, L"tessary.exe"}}) {
    SCOPED_TRACE(std::wstring(c.file) + (c.trailingBackslash ? L" with \\" : L" without \\"));
    ScratchFolder program, work;
    program.Write(L"tessary.exe", OldProgram());
    if (lstrcmpiW(c.file, L"tessary.exe") != 0) program.Write(c.file, OldProgram());
    std::wstring path = program.path();
    if (!c.trailingBackslash) path.pop_back();
    Register(path, c.exe);
    work.Write(L"tessary.new", NextProgram());

    HANDLE updater = StartUpdaterIn(work.path(), NoSite());
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(WaitExit(updater), 0u);
    WaitForTheChain(c.file);
    EXPECT_TRUE(ReadFileBytes(program.Path(c.file)) == NextProgram());
    if (lstrcmpiW(c.file, L"tessary.exe") != 0) {
      EXPECT_TRUE(ReadFileBytes(program.Path(L"tessary.exe")) == OldProgram());
    }
    std::string log = program.Read(L"tessary.log");
    EXPECT_EQ(Count(log, ";Tessary " TESSARY_NEXT_VERSION " log started "), 1u) << log;
  }
}

// Without Path the updater cannot know what to replace: it says so and ends
// with 1, touching nothing.
TEST_F(SelfUpdateTest, UpdaterWithoutPathReportsAndEnds) {
  ScratchFolder work;
  work.Write(L"tessary.new", NextProgram());
  DeleteRegValue(HKEY_CURRENT_USER, kSettingsKey, L"Path");
  HANDLE updater = StartUpdaterIn(work.path(), L"");
  ASSERT_NE(updater, nullptr);
  DialogInfo box;
  ASSERT_TRUE(WaitForDialog(GetProcessId(updater), &box));
  EXPECT_EQ(box.caption, L"Tessary Internet Update");
  EXPECT_EQ(box.text, L"Cannot locate Tessary in registry (HKCU\\Software\\Vantrel\\Tessary\\Path).");
  PressButton(box.window, IDOK);
  EXPECT_EQ(WaitExit(updater), 1u);
  EXPECT_TRUE(Exists(work.Path(L"tessary.new")));
}

// An executable held open beyond the 26 attempts (about 5 seconds): the box
// names both files, nothing is restarted, and the old executable is whole.
TEST_F(SelfUpdateTest, LockedExecutableIsLeftWholeAndReported) {
  ScratchFolder program, work;
  std::wstring exe = program.Write(L"tessary.exe", OldProgram());
  Register(program.path(), L"tessary.exe");
  work.Write(L"tessary.new", NextProgram());
  HANDLE lock = CreateFileW(exe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);

  DWORD start = GetTickCount();
  HANDLE updater = StartUpdaterIn(work.path(), NoSite());
  ASSERT_NE(updater, nullptr);
  DialogInfo box;
  ASSERT_TRUE(WaitForDialog(GetProcessId(updater), &box, 30000));
  EXPECT_GE(GetTickCount() - start, 4500u);
  EXPECT_EQ(box.caption, L"Tessary Internet Update");
  EXPECT_EQ(box.text.rfind(L"Unable to auto-update tessary.exe (error 0x", 0), 0u) << box.text;
  EXPECT_NE(box.text.find(L"Please try again.\rOr you can manually overwrite \"" + exe + L"\" with \"" +
                          work.Path(L"tessary.new") + L"\"."),
            std::wstring::npos)
      << box.text;
  PressButton(box.window, IDOK);
  EXPECT_EQ(WaitExit(updater), 0u);
  CloseHandle(lock);

  EXPECT_TRUE(ProcessesNamed(L"tessary.exe").empty());
  EXPECT_TRUE(ReadFileBytes(exe) == OldProgram());
  EXPECT_FALSE(Exists(exe + L".updating"));
  EXPECT_TRUE(Exists(work.Path(L"tessary.new")));
}

// A "tessary.new" that tessary would not have handed over, found by the
// elevated updater: a box says why, it ends with 2, the program stays as it
// was and nothing is started (a started program would have logged).
TEST_F(SelfUpdateTest, UpdaterRefusesANewProgramThatIsNotANewerTessary) {
  enum Reason { kIncomplete, kNotTessary, kNotNewer };
  struct Case {
    const char* name;
    std::string installed, offered;
    Reason reason;
    const wchar_t* offeredVersion;  // for kNotNewer
    const wchar_t* installedVersion;
  };
  const std::string& old = OldProgram();
  const std::string& next = NextProgram();
  const wchar_t* oldVersion = L"2.1.3.6 Release";
  std::vector<Case> cases = {
      {"a page of text", old, "this is not a program", kIncomplete, nullptr, nullptr},
      {"a newer one cut short", old, next.substr(0, next.size() - 100), kIncomplete, nullptr, nullptr},
      {"another program of the maker", old, ReadFileBytes(DeliverablesFolder() + L"TessaryUpdater.exe"), kNotTessary,
       nullptr, nullptr},
      {"the same version", old, old, kNotNewer, oldVersion, oldVersion},
      {"an older version", next, old, kNotNewer, oldVersion, L"" TESSARY_NEXT_VERSION},
  };
  std::string otherProcessor = OtherProcessorProgram();
  if (!otherProcessor.empty())
    cases.push_back({"another processor", old, otherProcessor, kIncomplete, nullptr, nullptr});
  else
    std::printf("No program for another processor here: that case is left out.\n");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder program, work;
    std::wstring exe = program.Write(L"tessary.exe", c.installed);
    Register(program.path(), L"tessary.exe");
    std::wstring offered = work.Write(L"tessary.new", c.offered);
    std::wstring text;
    EXPECT_EQ(RunUpdaterAnsweringBox(work, NoSite(), &text), 2u);
    EXPECT_TRUE(ProcessesNamed(L"tessary.exe").empty());
    WaitForTheChain();

    std::wstring expected = L"\"" + offered + L"\" ";
    if (c.reason == kIncomplete) expected += L"is not a complete program for this computer.";
    if (c.reason == kNotTessary) expected += L"is not Tessary.";
    if (c.reason == kNotNewer)
      expected += L"(version " + std::wstring(c.offeredVersion) + L") is not newer than \"" + exe + L"\" (version " +
                  c.installedVersion + L").";
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(ReadFileBytes(exe) == c.installed);
    EXPECT_FALSE(Exists(exe + L".updating"));
    EXPECT_FALSE(Exists(program.Path(L"tessary.log")));
  }
}

// Settings whose Path and Exe name a program other than Tessary: the elevated
// updater neither starts it nor overwrites it, not even with a newer Tessary.
// The stand-ins are a test tool without a version resource (started with
// these words it would wait half a minute for a window) and a program of the
// maker with its own.
TEST_F(SelfUpdateTest, UpdaterRefusesAProgramThatIsNotTessary) {
  struct Case {
    const char* name;
    std::wstring program;
    bool offered;  // a newer "tessary.new" waits in the work folder
  };
  const Case cases[] = {
      {"a tool, restart only", TestBinFolder() + L"window_tool.exe", false},
      {"a tool, with a newer Tessary", TestBinFolder() + L"window_tool.exe", true},
      {"the maker's updater, with a newer Tessary", DeliverablesFolder() + L"TessaryUpdater.exe", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder program, work;
    std::string bytes = ReadFileBytes(c.program);
    ASSERT_FALSE(bytes.empty());
    std::wstring exe = program.Write(L"other.exe", bytes);
    Register(program.path(), L"other.exe");
    if (c.offered) work.Write(L"tessary.new", NextProgram());
    std::wstring text;
    EXPECT_EQ(RunUpdaterAnsweringBox(work, L"rect NoSuchWindowClass", &text), 2u);
    EXPECT_TRUE(ProcessesNamed(L"other.exe").empty());
    KillProcesses(L"other.exe");

    EXPECT_EQ(text, L"\"" + exe + L"\" is not Tessary.");
    EXPECT_TRUE(ReadFileBytes(exe) == bytes);
    EXPECT_FALSE(Exists(exe + L".updating"));
    EXPECT_EQ(Exists(work.Path(L"tessary.new")), c.offered);
  }
}

// A site that announces a newer program but serves one that is not newer,
// or not whole: refused with a line naming both versions, the products are
// updated all the same, and nothing is handed over (so no endless restarts).
TEST_F(SelfUpdateTest, SiteProgramThatIsNotNewerIsRefused) {
  struct Case {
    const char* name;
    std::string served;
    const char* logged;
  };
  const std::string& next = NextProgram();
  const Case cases[] = {
      {"the same version", OldProgram(),
       "!!! The update site's tessary.exe is not newer than this program (version 2.1.3.6 Release, this "
       "program's 2.1.3.6 Release); Tessary is not replaced, the products are updated"},
      {"cut short at its end", next.substr(0, next.size() - 100),
       "!!! The update site's tessary.exe is not a whole program for this computer (version none, this program's "
       "2.1.3.6 Release)"},
      {"cut in half", next.substr(0, next.size() / 2), "is not a whole program for this computer"},
  };
  InstallProduct(L"Moon");
  Publish(NextProgram());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The site's copy of the program, stored as it is (not a bzip2 stream).
    std::wstring served = Site() + L"tessary.exe";
    HANDLE f = CreateFileW(served.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    WriteFile(f, c.served.data(), (DWORD)c.served.size(), &put, nullptr);
    CloseHandle(f);
    DeleteTree(tessary.dir().Path(L"Moon.5.0"));

    ASSERT_EQ(tessary.Run(L"install -u " + url + L" -o Moon"), 0u);
    WaitForTheChain();
    std::string log = Log();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_TRUE(Staged(L"Moon")) << log;
    EXPECT_TRUE(ReadFileBytes(tessary.exe()) == OldProgram());
    for (const wchar_t* left : {L"tessary.new", L"tessary.new.part", L"TessaryUpdater.exe"})
      EXPECT_FALSE(Exists(tessary.dir().Path(left))) << left;
    EXPECT_EQ(Count(log, ";Tessary 2.1.3.6 Release log started "), Count(log, "Command line: "));
    EXPECT_EQ(log.find(";Tessary " TESSARY_NEXT_VERSION), std::string::npos);
  }
}

// A signed site: a program that is not the one its manifest lists is never
// handed over (nor anything staged); the one it lists replaces this program.
TEST_F(SelfUpdateTest, SignedSiteHandsOverOnlyTheProgramItLists) {
  ConfiguredKey configured;
  InstallProduct(L"Comet");
  publisher.Write(L"site.key", kTestSitePrivateKey);
  Publish(NextProgram(), L" -k site.key");
  std::string published = ReadFileBytes(Site() + L"tessary.exe");
  std::string altered = NextProgram();
  altered[altered.size() - 1] ^= 1;
  std::wstring served = Site() + L"tessary.exe";
  HANDLE f = CreateFileW(served.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD put = 0;
  WriteFile(f, altered.data(), (DWORD)altered.size(), &put, nullptr);
  CloseHandle(f);

  ASSERT_EQ(tessary.Run(L"install -u " + url + L" -o Comet"), (DWORD)kExitSignatureRefused);
  WaitForTheChain();
  std::string log = Log();
  EXPECT_NE(log.find("!!! Update refused: the new tessary.exe is not the program that the main manifest lists"),
            std::string::npos)
      << log;
  EXPECT_TRUE(ReadFileBytes(tessary.exe()) == OldProgram());
  for (const wchar_t* left : {L"tessary.new", L"tessary.new.part", L"TessaryUpdater.exe", L"Comet.5.0"})
    EXPECT_FALSE(Exists(tessary.dir().Path(left))) << left;

  f = CreateFileW(served.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  WriteFile(f, published.data(), (DWORD)published.size(), &put, nullptr);
  CloseHandle(f);
  HANDLE old = tessary.Start(L"install -u " + url + L" -o Comet");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(WaitExit(old), 0u);
  WaitForTheChain();
  EXPECT_TRUE(ReadFileBytes(tessary.exe()) == NextProgram());
  EXPECT_TRUE(Staged(L"Comet")) << Log();
  EXPECT_EQ(Count(Log(), "Update refused"), 1u);
}

// A program folder that refuses new files: the hand-off moves to the
// temporary folder, and the chain still replaces the program where it is.
// Nothing that runs as administrator is started from the temporary folder,
// which is the user's: the program starts itself, and that run the updater
// it carries. An updater that the user's process keeps there is never run.
// (A folder under the name of the writability probe's file stands in for a
// read-only folder, which Wine running as root would not refuse.)
TEST_F(SelfUpdateTest, ReadOnlyProgramFolderHandsOffThroughTheTemporaryFolder) {
  Publish(NextProgram());
  ASSERT_TRUE(CreateDirectoryW(tessary.dir().Path(L"TessaryCheck.exe").c_str(), nullptr));
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring tempFolder = temp;
  if (tempFolder.back() != L'\\') tempFolder += L'\\';
  PlantedUpdater planted(tempFolder);
  ASSERT_TRUE(planted.Plant());

  HANDLE old = tessary.Start(L"install -u " + url + L" -o NoSuchProduct");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(WaitExit(old), 0u);
  WaitForTheChain();

  EXPECT_TRUE(ReadFileBytes(tessary.exe()) == NextProgram());
  EXPECT_FALSE(planted.Ran());
  EXPECT_TRUE(UpdaterWorkFolders(L"TessaryHandOff.").empty());
  for (const wchar_t* left : {L"tessary.new", L"TessaryUpdater.exe"}) EXPECT_FALSE(Exists(tessary.dir().Path(left))) << left;
  EXPECT_FALSE(Exists(tempFolder + L"tessary.new"));
  // The log too goes to the temporary folder.
  std::string log = ReadFileBytes(tempFolder + L"tessary.log");
  std::string site(url.begin(), url.end());
  size_t start = log.find(";Starting \"" + Narrow(tessary.exe()) + "\" with \"handoff install -u " + site);
  ASSERT_NE(start, std::string::npos) << log;
  EXPECT_NE(log.find("Remote Tessary version is " TESSARY_NEXT_VERSION ", no need to update", start),
            std::string::npos)
      << log;
}

// The elevated side of a hand-off (the word "handoff" before the run's words)
// starts the updater that the program carries, from a folder that it made
// itself where only administrators can write, never a program of the folder
// it was handed (its current folder), from which the updater still takes
// "tessary.new". The folder is gone afterwards, and the restarted program
// gets the run's words without "handoff". Words that would hand off again
// start nothing.
TEST_F(SelfUpdateTest, ElevatedHandOffRunsTheCarriedUpdaterFromAFolderOfItsOwn) {
  ScratchFolder program, work;
  std::wstring exe = program.Write(L"tessary.exe", OldProgram());
  Register(program.path(), L"tessary.exe");
  work.Write(L"tessary.new", NextProgram());
  PlantedUpdater planted(work.path());
  ASSERT_TRUE(planted.Plant());
  auto startIn = [&](const std::wstring& folder, const std::wstring& words) -> HANDLE {
    std::wstring line = L"\"" + exe + L"\" " + words;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi))
      return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
  };
  SlowToClose holder;
  ASSERT_TRUE(holder.Start());

  HANDLE elevated = startIn(work.path(), L"handoff " + NoSite());
  ASSERT_NE(elevated, nullptr);
  ASSERT_EQ(WaitForSingleObject(holder.asked, 30000), WAIT_OBJECT_0);
  // The updater that asked is the carried one, in its own folder.
  std::vector<std::wstring> folders = UpdaterWorkFolders(L"TessaryHandOff.");
  ASSERT_EQ(folders.size(), 1u);
  std::wstring carried = folders[0] + L"TessaryUpdater.exe";
  EXPECT_TRUE(ReadFileBytes(carried) == ReadFileBytes(DeliverablesFolder() + L"TessaryUpdater.exe"));
  std::vector<DWORD> updaters = ProcessesNamed(L"TessaryUpdater.exe");
  ASSERT_EQ(updaters.size(), 1u);
  HANDLE running = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, updaters[0]);
  wchar_t image[MAX_PATH] = {};
  DWORD chars = MAX_PATH;
  EXPECT_TRUE(running && QueryFullProcessImageNameW(running, 0, image, &chars));
  if (running) CloseHandle(running);
  EXPECT_EQ(lstrcmpiW(image, carried.c_str()), 0) << Narrow(image);
  SetEvent(holder.go);

  EXPECT_EQ(WaitExit(elevated), 0u);
  EXPECT_EQ(holder.Exit(), 0u);
  WaitForTheChain();
  EXPECT_TRUE(ReadFileBytes(exe) == NextProgram());
  EXPECT_FALSE(planted.Ran());
  EXPECT_TRUE(UpdaterWorkFolders(L"TessaryHandOff.").empty());
  std::string log = program.Read(L"tessary.log");
  EXPECT_NE(log.find("Command line: \"" + Narrow(NoSite()) + "\"\r\n"), std::string::npos) << log;

  // Its restart would be a hand-off again, without end.
  DialogInfo box;
  HANDLE again = startIn(work.path(), L"handoff handoff " + NoSite());
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(WaitForDialog(GetProcessId(again), &box));
  EXPECT_NE(box.text.find(L"Cannot run TessaryUpdater.exe as administrator"), std::wstring::npos) << box.text;
  PressButton(box.window, IDOK);
  EXPECT_EQ(WaitExit(again), 3u);
  EXPECT_TRUE(ProcessesNamed(L"TessaryUpdater.exe").empty());
  EXPECT_FALSE(planted.Ran());
  EXPECT_TRUE(UpdaterWorkFolders(L"TessaryHandOff.").empty());
}

// A restart as administrator (the program folder refuses the staged files)
// deletes a stale "tessary.new" first: the updater only restarts the same
// program with the same words, which asks again.
TEST_F(SelfUpdateTest, RestartAsAdministratorDeletesAStaleNewProgram) {
  InstallProduct(L"Star");
  Publish(OldProgram());
  ASSERT_TRUE(CreateDirectoryW(tessary.dir().Path(L"TessaryCheck.exe").c_str(), nullptr));
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring stale = std::wstring(temp) + L"tessary.new";
  HANDLE f = CreateFileW(stale.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD put = 0;
  WriteFile(f, NextProgram().data(), (DWORD)NextProgram().size(), &put, nullptr);
  CloseHandle(f);

  HANDLE old = tessary.Start(L"install -u " + url + L" -o Star");
  ASSERT_NE(old, nullptr);
  DWORD oldId = GetProcessId(old);
  DialogInfo box;
  ASSERT_TRUE(WaitForDialog(oldId, &box));
  EXPECT_EQ(box.caption, L"Tessary Internet Update");
  EXPECT_NE(box.text.find(L"Would you like to re-run Tessary as administrator?"), std::wstring::npos) << box.text;
  PressButton(box.window, IDOK);
  EXPECT_EQ(WaitExit(old), 0u);

  // The restarted program asks the same; Cancel ends it with "Update aborted."
  DWORD again = WaitForDialogOfAnother(L"tessary.exe", oldId, &box);
  ASSERT_NE(again, 0u);
  EXPECT_NE(box.text.find(L"Would you like to re-run Tessary as administrator?"), std::wstring::npos) << box.text;
  PressButton(box.window, IDCANCEL);
  for (int i = 0; i < 100 && IsWindow(box.window); ++i) Sleep(100);
  ASSERT_TRUE(WaitForDialog(again, &box));
  EXPECT_EQ(box.text, L"Update aborted.");
  PressButton(box.window, IDOK);
  WaitForTheChain();

  EXPECT_FALSE(Exists(stale));
  EXPECT_TRUE(ReadFileBytes(tessary.exe()) == OldProgram());
}
// The elevated updater imports only libraries that the system always takes
// from its own folder (KnownDLLs), never one that a file placed beside it
// could stand in for (such as version.dll).
TEST(Updater, ImportsOnlyLibrariesTheSystemTakesFromItsOwnFolder) {
  const char* known[] = {"kernel32.dll", "user32.dll", "advapi32.dll", "gdi32.dll", "shell32.dll", "ole32.dll",
                         "oleaut32.dll", "msvcrt.dll", "shlwapi.dll", "comdlg32.dll", "rpcrt4.dll", "sechost.dll",
                         "ws2_32.dll", "imm32.dll"};
  std::vector<std::string> imported = ImportedLibraries(ReadFileBytes(DeliverablesFolder() + L"TessaryUpdater.exe"));
  ASSERT_FALSE(imported.empty());
  for (const std::string& name : imported) {
    bool isKnown = false;
    for (const char* k : known) isKnown = isKnown || name == k;
    EXPECT_TRUE(isKnown) << name;
  }
}

// An elevated restart never starts a program named by the words it was given:
// the updater drops every "-r" switch as tessary reads them, and keeps the
// rest as it was (an "-r" inside the value of "-o" is no switch).
TEST_F(SelfUpdateTest, RestartCarriesNoProgramToStart) {
  const std::wstring site = handOff.Path(L"nosite\\");
  struct Case {
    std::wstring given, forwarded;
  };
  const Case cases[] = {
      {L"install -u " + site + L" -r cmd.exe", L"install -u " + site + L" "},
      {L"install -r\"cmd.exe /c exit\" -u " + site, L"install \" -u " + site},
      {L"install-rcmd.exe -u " + site, L"install -u " + site},
      {L"install -u " + site + L" -o NoSuchProduct -r cmd.exe", L"install -u " + site + L" -o NoSuchProduct -r cmd.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.given));
    ScratchFolder program, work;
    program.Write(L"tessary.exe", OldProgram());
    Register(program.path(), L"tessary.exe");
    HANDLE updater = StartUpdaterIn(work.path(), c.given);
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(WaitExit(updater), 0u);
    WaitForTheChain();
    std::string log = program.Read(L"tessary.log");
    EXPECT_NE(log.find("Command line: \"" + Narrow(c.forwarded) + "\"\r\n"), std::string::npos) << log;
  }
}

// The elevated updater copies what it is handed into a folder of its own
// under the Windows folder's "Temp" before anything else, and checks and
// installs that copy: a "tessary.new" changed in the hand-off folder while
// the program takes its time to close (as while a consent prompt waits) has
// no effect. The folder is gone afterwards.
TEST_F(SelfUpdateTest, UpdaterInstallsItsOwnCopyOfTheNewProgram) {
  ScratchFolder program, work;
  std::wstring exe = program.Write(L"tessary.exe", OldProgram());
  Register(program.path(), L"tessary.exe");
  std::wstring offered = work.Write(L"tessary.new", NextProgram());
  SlowToClose holder;
  ASSERT_TRUE(holder.Start());

  HANDLE updater = StartUpdaterIn(work.path(), NoSite());
  ASSERT_NE(updater, nullptr);
  ASSERT_EQ(WaitForSingleObject(holder.asked, 30000), WAIT_OBJECT_0);
  // Asked to close: its copy is made, in a folder of its own.
  std::vector<std::wstring> folders = UpdaterWorkFolders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(ReadFileBytes(folders[0] + L"tessary.new") == NextProgram());
  // What lies in the hand-off folder now is not what it checks.
  DeleteFileW(offered.c_str());
  work.Write(L"tessary.new", "not a program at all");
  SetEvent(holder.go);

  DialogInfo box;
  std::wstring shown;
  while (WaitForSingleObject(updater, 0) == WAIT_TIMEOUT)
    if (WaitForDialog(GetProcessId(updater), &box, 200)) {
      shown = box.text;
      PressButton(box.window, IDOK);
    }
  EXPECT_EQ(WaitExit(updater), 0u) << Narrow(shown);
  EXPECT_EQ(holder.Exit(), 0u);
  WaitForTheChain();
  EXPECT_TRUE(ReadFileBytes(exe) == NextProgram());
  EXPECT_TRUE(UpdaterWorkFolders().empty());
  EXPECT_FALSE(Exists(offered));
}

// With an update key configured, the updater installs "tessary.new" only
// when the main manifest handed with it carries a valid signature and lists
// its size and SHA-256; the version resource alone is never enough.
TEST_F(SelfUpdateTest, UpdaterWithAKeyInstallsOnlyTheSignedProgram) {
  ConfiguredKey configured;
  std::string altered = NextProgram();
  altered[altered.size() - 1] ^= 1;  // still a whole, newer Tessary
  struct Case {
    const char* name;
    const std::string* offered;
    const char* signer;  // null: no manifest is handed over
    const wchar_t* refusal;
  };
  const Case cases[] = {
      {"no manifest", &NextProgram(), nullptr, L"comes without a main manifest signed with the configured update key."},
      {"signed with another key", &NextProgram(), kOtherPrivateKey,
       L"comes without a main manifest signed with the configured update key."},
      {"not the listed program", &altered, kTestSitePrivateKey,
       L"is not the program that the signed main manifest lists (size or SHA-256 differ)."},
      {"the listed program", &NextProgram(), kTestSitePrivateKey, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder program, work;
    std::wstring exe = program.Write(L"tessary.exe", OldProgram());
    Register(program.path(), L"tessary.exe");
    std::wstring offered = work.Write(L"tessary.new", *c.offered);
    if (c.signer) WriteSignedManifest(work, NextProgram(), c.signer);
    std::wstring text;
    EXPECT_EQ(RunUpdaterAnsweringBox(work, NoSite(), &text), c.refusal ? 2u : 0u);
    WaitForTheChain();
    if (c.refusal) {
      EXPECT_EQ(text, L"\"" + offered + L"\" " + c.refusal);
      EXPECT_TRUE(ReadFileBytes(exe) == OldProgram());
    } else {
      EXPECT_EQ(text, L"");
      EXPECT_TRUE(ReadFileBytes(exe) == NextProgram());
      EXPECT_FALSE(Exists(work.Path(L"tessary.xml")));
    }
  }
}
}  // namespace
