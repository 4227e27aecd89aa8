#include "plugins/plugin_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/globals.h"
#include "app/log.h"
#include "common/files.h"
#include "plugins/config_text.h"
#include "plugins/probe.h"
#include "plugins/products.h"
#include "tests/support/scratch_folder.h"

namespace {

std::vector<std::wstring> g_logLines;
std::vector<FileTypeRecord*> g_redrawn;

// {11111111-2222-3333-5544-66778899AABB}: the GUID text swaps the two bytes
// of the fourth group.
GUID MakeGuid(uint32_t first) { return GUID{first, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}}; }
const char kFirstGuid[] = "{11111111-2222-3333-5544-66778899AABB}";

// A record store filled by hand, a scratch plug-ins folder made current, and
// the Log tab and the row redraws captured.
struct PluginConfigTest : ::testing::Test {
  void SetUp() override {
    g_logLines.clear();
    g_redrawn.clear();
    savedMainWindow = MainWindow;
    MainWindow = GetDesktopWindow();  // AddLogLine needs a main window
    SetLogTabSink([](const wchar_t* text) { g_logLines.push_back(text); });
    ProbeHooks hooks;
    hooks.redrawFileFormatRow = [](FileTypeRecord* type) { g_redrawn.push_back(type); };
    SetProbeHooks(hooks);
    savedPath = CurrentPluginsPath();
    SetCurrentPluginsPath(dir.path().c_str());
    CreateRecordStore();
    ClearRecords();
  }
  void TearDown() override {
    ClearRecords();
    SetCurrentPluginsPath(savedPath.c_str());
    SetProbeHooks(ProbeHooks());
    SetLogTabSink(nullptr);
    MainWindow = savedMainWindow;
    SetFileAttributesW(dir.Path(L"$plugin$.cfg").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  PluginRecord* Plugin(const wchar_t* name, bool enabled = true) {
    auto record = std::make_unique<PluginRecord>();
    record->FileName.Assign(name);
    record->Enabled = enabled;
    return AddRecord(std::move(record));
  }
  FileTypeRecord* Type(PluginRecord* plugin, const wchar_t* name, const wchar_t* extensions, uint32_t guid,
                       bool enabled = true) {
    auto type = std::make_unique<FileTypeRecord>();
    type->TypeName.Assign(name);
    type->Extensions.Assign(extensions);
    type->TypeGuid = MakeGuid(guid);
    type->Owner = plugin;
    type->Enabled = enabled;
    plugin->FileTypes.push_back(std::move(type));
    return plugin->FileTypes.back().get();
  }
  bool HasConfig() { return GetFileAttributesW(dir.Path(L"$plugin$.cfg").c_str()) != INVALID_FILE_ATTRIBUTES; }
  void CopyPlugin(const std::wstring& name) {
    ASSERT_TRUE(CopyFileW((TestPluginFolder() + name + L".w5p").c_str(), dir.Path(name + L".w5p").c_str(), FALSE));
  }
  PluginRecord* Find(const std::wstring& fileName) {
    for (size_t i = 0; i < RecordCount(); ++i)
      if (RecordAt(i)->FileName.str() == fileName) return RecordAt(i);
    ADD_FAILURE() << "no record";
    static PluginRecord none;
    return &none;
  }
  ScratchFolder dir;
  std::wstring savedPath;
  HWND savedMainWindow = nullptr;
};

TEST(PluginConfigText, LookUpsAreSubstringSearchesThatSurviveDamage) {
  const std::string guid = kFirstGuid;
  const std::string overlong(200000, 'x');
  const std::string binary("\0\xff\xfe\x01\r\r\n\0", 8);
  struct Case {
    std::string text;
    bool plugin;  // a.w5p disabled
    bool type;    // the first GUID disabled
  };
  const Case cases[] = {
      {"[plugins]\n{a.w5p}\nenable=0\n[formats]\n;T\n" + guid + "\nenable=0\n", true, true},
      // A longer name holds a.w5p; letter case counts.
      {"{ba.w5p}\n", true, false},
      {"{A.W5P}\n", false, false},
      // The next entry's "{" comes before any "enable=0".
      {";x\n" + guid + "\nenable=1\n{other}\nenable=0\n", false, false},
      {guid + "\n", false, false},
      {"enable=0\n" + guid, false, false},
      {"", false, false},
      // Damage before the entries hides nothing after it.
      {binary + "{a.w5p}" + binary + guid + binary + "enable=0", true, true},
      {overlong + "\n[unknown]\nkey=value\n{a.w5p}\n" + guid + overlong + "enable=0", true, true},
      // A plug-in name holding the GUID text hides neither that type's entry
      // nor is it an entry of its own.
      {"{x" + guid + "{y}.w5p}\nenable=0\n;T\n" + guid + "\nenable=0\n", false, true},
      {"{x" + guid + "{y}.w5p}\nenable=0\n", false, false},
      // A truncated GUID is no GUID.
      {guid.substr(0, 37) + "\nenable=0\n", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPluginDisabled(&c.text, L"a.w5p"), c.plugin) << c.text.substr(0, 80);
    EXPECT_EQ(IsFileTypeDisabled(&c.text, MakeGuid(0x11111111)), c.type) << c.text.substr(0, 80);
  }
  EXPECT_FALSE(IsPluginDisabled(nullptr, L"a.w5p"));
  EXPECT_FALSE(IsFileTypeDisabled(nullptr, MakeGuid(0x11111111)));
  const std::string any = "{}";
  EXPECT_FALSE(IsPluginDisabled(&any, L"")) << "an empty name is in every text";
}

TEST_F(PluginConfigTest, WritesExactlyWhatIsDisabledAndDeletesAnEmptyFile) {
  PluginRecord* a = Plugin(L"a.w5p", false);
  PluginRecord* b = Plugin(L"b.w5p");
  Type(a, L"Kept", L"obj", 0x11111111, false);  // listed although its plug-in is disabled too
  Type(b, L"On", L"3ds", 0x22222222);
  // A line break in a plug-in's type name must not start a line of its own.
  Type(b, L"Off\r\n{x}", L"lwo", 0x33333333, false);
  ASSERT_TRUE(WriteConfig());
  EXPECT_EQ(dir.Read(L"$plugin$.cfg"),
            "[plugins]\r\n{a.w5p}\r\nenable=0\r\n[formats]\r\n"
            ";Kept\r\n{11111111-2222-3333-5544-66778899AABB}\r\nenable=0\r\n"
            ";Off  {x}\r\n{33333333-2222-3333-5544-66778899AABB}\r\nenable=0\r\n");

  // Only a plug-in disabled: four lines.
  a->FileTypes.clear();
  b->FileTypes.clear();
  ASSERT_TRUE(WriteConfig());
  EXPECT_EQ(dir.Read(L"$plugin$.cfg"), "[plugins]\r\n{a.w5p}\r\nenable=0\r\n[formats]\r\n");

  a->Enabled = true;
  ASSERT_TRUE(WriteConfig());
  EXPECT_FALSE(HasConfig());
  EXPECT_TRUE(WriteConfig()) << "nothing to delete is no failure";
  EXPECT_TRUE(g_logLines.empty());
}

// Ticks made through the setters are what a fresh probe of the folder reads
// back, for plug-ins and for the file types they register.
TEST_F(PluginConfigTest, ChangesSurviveAFreshProbe) {
  CopyPlugin(L"register");
  CopyPlugin(L"register_8b");
  CopyPlugin(L"api_95");
  ProbeFolder(dir.path().c_str());
  ASSERT_EQ(RecordCount(), 3u);
  ASSERT_TRUE(SetPluginEnabled(*Find(L"api_95.w5p"), false));
  ASSERT_EQ(Find(L"register.w5p")->FileTypes.size(), 3u);
  ASSERT_TRUE(SetFileTypeEnabled(*Find(L"register.w5p")->FileTypes[1], false));  // First
  ASSERT_TRUE(SetFileTypeEnabled(*Find(L"register_8b.w5p")->FileTypes[2], false));  // Third
  EXPECT_TRUE(HasConfig());

  ClearRecords();
  ProbeFolder(dir.path().c_str());
  ASSERT_EQ(RecordCount(), 3u);
  EXPECT_FALSE(Find(L"api_95.w5p")->Enabled);
  EXPECT_TRUE(Find(L"register.w5p")->Enabled);
  EXPECT_TRUE(Find(L"register_8b.w5p")->Enabled);
  // Both plug-ins register the same three GUIDs, so a GUID disabled through
  // one is disabled in both.
  for (const wchar_t* name : {L"register.w5p", L"register_8b.w5p"}) {
    const auto& types = Find(name)->FileTypes;
    ASSERT_EQ(types.size(), 3u);
    EXPECT_TRUE(types[0]->Enabled);   // Second
    EXPECT_FALSE(types[1]->Enabled);  // First
    EXPECT_FALSE(types[2]->Enabled);  // Third
  }

  // Enabling everything again leaves no file, and the next probe agrees.
  ASSERT_TRUE(SetPluginEnabled(*Find(L"api_95.w5p"), true));
  for (const wchar_t* name : {L"register.w5p", L"register_8b.w5p"})
    for (const auto& type : Find(name)->FileTypes) ASSERT_TRUE(SetFileTypeEnabled(*type, true));
  EXPECT_FALSE(HasConfig());
  ClearRecords();
  ProbeFolder(dir.path().c_str());
  for (size_t i = 0; i < RecordCount(); ++i) {
    EXPECT_TRUE(RecordAt(i)->Enabled);
    for (const auto& type : RecordAt(i)->FileTypes) EXPECT_TRUE(type->Enabled);
  }
}

TEST_F(PluginConfigTest, ADamagedFileIsProbedAsFarAsItReads) {
  CopyPlugin(L"register");
  CopyPlugin(L"api_95");
  using namespace std::string_literals;
  const std::string text = "\x89PNG\0\0\xff"s + std::string(300000, 'z') + "\n[colours]\nred=1\n\0\0{api_95.w5p}\0\0"s +
                           "\n;Second\n{22222222-2222-3333-5544-66778899AABB}\n\xff\xfe"s + "enable=0";
  dir.Write(L"$plugin$.cfg", text);
  ProbeFolder(dir.path().c_str());
  ASSERT_EQ(RecordCount(), 2u);
  EXPECT_FALSE(Find(L"api_95.w5p")->Enabled);
  EXPECT_TRUE(Find(L"register.w5p")->Enabled);
  const auto& types = Find(L"register.w5p")->FileTypes;
  ASSERT_EQ(types.size(), 3u);
  EXPECT_FALSE(types[0]->Enabled);  // Second
  EXPECT_TRUE(types[1]->Enabled);
  EXPECT_TRUE(types[2]->Enabled);
}

TEST_F(PluginConfigTest, AnOversizedFileIsReadOnlyToItsLimit) {
  std::string text = "{a.w5p}";
  text.resize(kMaxConfigBytes, ' ');
  text += "{b.w5p}";
  dir.Write(L"$plugin$.cfg", text);
  std::string read;
  ASSERT_TRUE(ReadPluginConfig(dir.path().c_str(), read));
  EXPECT_EQ(read.size(), kMaxConfigBytes);
  EXPECT_TRUE(IsPluginDisabled(&read, L"a.w5p"));
  EXPECT_FALSE(IsPluginDisabled(&read, L"b.w5p"));
  ASSERT_EQ(g_logLines.size(), 1u);
  EXPECT_NE(g_logLines[0].find(L"only its beginning is read"), std::wstring::npos);
}

// A change that cannot be written is not kept: the flag goes back, the file
// stays as it was and the Log tab says why.
TEST_F(PluginConfigTest, AChangeThatCannotBeWrittenIsNotKept) {
  const std::string old = "[plugins]\r\n{b.w5p}\r\nenable=0\r\n[formats]\r\n";
  struct Case {
    const char* what;
    bool disable;  // the change: disable a.w5p, or enable b.w5p (leaving nothing to list)
    bool folderGone;
  };
  const Case cases[] = {
      {"write over a read-only file", true, false},
      {"delete a read-only file", false, false},
      {"write into a missing folder", true, true},
      {"delete in a missing folder", false, true},
  };
  for (const Case& c : cases) {
    ClearRecords();
    g_logLines.clear();
    PluginRecord* a = Plugin(L"a.w5p");
    PluginRecord* b = Plugin(L"b.w5p", false);
    const std::wstring missing = dir.Path(L"gone");
    if (c.folderGone) {
      SetCurrentPluginsPath(missing.c_str());
    } else {
      SetFileAttributesW(dir.Path(L"$plugin$.cfg").c_str(), FILE_ATTRIBUTE_NORMAL);
      dir.Write(L"$plugin$.cfg", old);
      ASSERT_TRUE(SetFileAttributesW(dir.Path(L"$plugin$.cfg").c_str(), FILE_ATTRIBUTE_READONLY));
    }
    const bool saved = c.disable ? SetPluginEnabled(*a, false) : SetPluginEnabled(*b, true);
    SetCurrentPluginsPath(dir.path().c_str());
    EXPECT_FALSE(saved) << c.what;
    EXPECT_TRUE(a->Enabled) << c.what;
    EXPECT_FALSE(b->Enabled) << c.what;
    if (c.folderGone) {
      EXPECT_FALSE(PathExists(missing.c_str())) << c.what;
    } else {
      EXPECT_EQ(dir.Read(L"$plugin$.cfg"), old) << c.what;
    }
    ASSERT_EQ(g_logLines.size(), 1u) << c.what;
    EXPECT_EQ(g_logLines[0].rfind(L"!Plug-in settings not saved: \"", 0), 0u) << c.what;
    EXPECT_NE(g_logLines[0].find(L"$plugin$.cfg\": "), std::wstring::npos) << c.what;
    if (!c.folderGone) {
      EXPECT_NE(g_logLines[0].find(L"read-only"), std::wstring::npos) << c.what;
    }
  }
  // No temporary file is left behind by the failed writes.
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(dir.Path(L"*.tmp~").c_str(), &found);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE);
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

TEST_F(PluginConfigTest, ConflictsFollowEveryEnabledState) {
  struct Case {
    const wchar_t* first;
    const wchar_t* second;
    bool conflict;
  };
  const Case cases[] = {
      {L"obj,3ds", L"3DS", true},
      {L"obj, 3ds", L"3ds", false},  // the blank belongs to the item
      {L"lwo", L"LWO,lws", true},
      {L"a,,b", L"c,", true},  // empty items match too
      {L"obj,obj", L"3ds", false},  // a type never conflicts with itself
      {L"", L"", true},
  };
  for (const Case& c : cases) {
    ClearRecords();
    PluginRecord* p = Plugin(L"p.w5p");
    PluginRecord* q = Plugin(L"q.w5p");
    FileTypeRecord* f = Type(p, L"F", c.first, 1);
    FileTypeRecord* g = Type(q, L"G", c.second, 2);
    UpdateExtensionConflicts();
    EXPECT_EQ(f->ExtensionConflict, c.conflict) << c.first << L" / " << c.second;
    EXPECT_EQ(g->ExtensionConflict, c.conflict) << c.first << L" / " << c.second;
  }

  // Disabling a type or its plug-in clears the mark on the other, and only
  // the rows whose mark changed are redrawn.
  ClearRecords();
  PluginRecord* p = Plugin(L"p.w5p");
  PluginRecord* q = Plugin(L"q.w5p");
  FileTypeRecord* f = Type(p, L"F", L"obj,3ds", 1);
  FileTypeRecord* g = Type(q, L"G", L"3DS", 2);
  FileTypeRecord* h = Type(q, L"H", L"lwo", 3);
  g_redrawn.clear();
  UpdateExtensionConflicts();
  EXPECT_EQ(g_redrawn, (std::vector<FileTypeRecord*>{f, g}));
  g_redrawn.clear();
  ASSERT_TRUE(SetFileTypeEnabled(*f, false));
  EXPECT_FALSE(f->ExtensionConflict);
  EXPECT_FALSE(g->ExtensionConflict);
  EXPECT_EQ(g_redrawn, (std::vector<FileTypeRecord*>{f, g}));
  ASSERT_TRUE(SetFileTypeEnabled(*f, true));
  EXPECT_TRUE(g->ExtensionConflict);
  ASSERT_TRUE(SetPluginEnabled(*q, false));
  EXPECT_FALSE(f->ExtensionConflict);
  EXPECT_FALSE(g->ExtensionConflict);
  EXPECT_FALSE(h->ExtensionConflict);
  ASSERT_TRUE(SetPluginEnabled(*q, true));
  EXPECT_TRUE(f->ExtensionConflict);
  // A change that is not saved leaves the marks as they were.
  SetCurrentPluginsPath(dir.Path(L"gone").c_str());
  EXPECT_FALSE(SetFileTypeEnabled(*g, false));
  SetCurrentPluginsPath(dir.path().c_str());
  EXPECT_TRUE(f->ExtensionConflict);
  EXPECT_TRUE(g->ExtensionConflict);
}

}  // namespace
