// The manifest writer's exact texts and listing rules, the message file, the
// dependency text and the values a manifest cannot carry.
#include "builder/manifest_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/globals.h"
#include "builder/message_file.h"
#include "builder/plugin_description.h"
#include "builder/release_scan.h"

namespace {
using S = EntryStatus;

ReleaseEntry* Add(EntryList* list, EntryKind kind, const wchar_t* name, const std::wstring& parentPath, S status,
                  uint32_t size = 0, uint32_t crc = 0, uint32_t csize = 0) {
  auto e = std::make_unique<ReleaseEntry>();
  e->kind = kind;
  e->name.Assign(name);
  std::wstring path = parentPath.empty() ? name : parentPath + L"/" + name;
  e->path.Assign(path.c_str());
  e->status = status;
  e->size = size;
  e->crc = crc;
  e->csize = csize;
  list->push_back(std::move(e));
  return list->back().get();
}
ReleaseEntry* File(EntryList* l, const wchar_t* n, const std::wstring& p, S s, uint32_t size, uint32_t crc,
                   uint32_t csize = 0) {
  return Add(l, EntryKind::kFile, n, p, s, size, crc, csize);
}
ReleaseEntry* Folder(EntryList* l, const wchar_t* n, const std::wstring& p, S s) {
  return Add(l, EntryKind::kFolder, n, p, s);
}

std::string Listing(const EntryList& top) {
  std::string out;
  AppendListing(top, &out);
  return out;
}

// One product exercising every writing rule at once.
TEST(ManifestWriter, WritingRulesExactText) {
  EntryList top;
  File(&top, L"same.txt", L"", S::kUnchanged, 5, 0x1);                   // unchanged: not listed
  ReleaseEntry* exe = File(&top, L"app.exe", L"", S::kChanged, 300, 0xabc, 120);
  exe->version.Assign(L"5.1.0.2");
  ReleaseEntry* shared = File(&top, L"shared.dll", L"", S::kUnchanged, 70, 0xdeadbeef);
  shared->version.Assign(L"1.0");  // never written: it is a dependency
  Folder(&top, L"empty new", L"", S::kNew);                                 // new and empty: not listed
  ReleaseEntry* quiet = Folder(&top, L"docs", L"", S::kUnchanged);          // nothing changed inside
  File(&quiet->children, L"a.txt", L"docs", S::kUnchanged, 1, 2);
  ReleaseEntry* plugins = Folder(&top, L"plugins", L"", S::kUnchanged);
  ReleaseEntry* mod = Add(&plugins->children, EntryKind::kModule, L"core.w5p", L"plugins", S::kNew, 4096, 0x0badf00d,
                          2000);
  mod->requires.Assign(L"module=Base|data");
  mod->version.Assign(L"2.0 Release");
  ReleaseEntry* data = File(&plugins->children, L"core.dat", L"plugins", S::kNew, 10, 0x10, 9);
  ReleaseEntry* deep = Folder(&plugins->children, L"res", L"plugins", S::kNew);
  File(&deep->children, L"icon.bmp", L"plugins/res", S::kNew, 64, 0x64, 30);
  mod->dependencies = {data, shared, deep};
  shared->root = true;
  ReleaseEntry* plain = Add(&plugins->children, EntryKind::kPlugin, L"plain.w5p", L"plugins", S::kChanged, 8, 0xff, 7);
  (void)plain;
  MarkHiddenDependencies(&top);

  std::vector<ReleaseMessage> messages = {{3, L"First line\nsecond line"}, {3, L"Again"}, {-1, L""}};
  std::string text = ProductManifestText(L"Meridel.5.0", top, messages);
  EXPECT_EQ(text,
            "<Tessary version=\"" + std::string(kVersionString) +
                "\" link=\"http://update.vantrel.com/tessary/tessary.exe\">\n"
            "<Product name=\"Meridel.5.0\">\n"
            "\t<File name=\"app.exe\" version=\"5.1.0.2\" size=\"300\" crc=\"00000abc\" csize=\"120\"/>\n"
            "\t<Folder name=\"plugins\">\n"
            "\t\t<Module name=\"core.w5p\" requires=\"module=Base|data\" version=\"2.0 Release\" size=\"4096\" "
            "crc=\"0badf00d\" csize=\"2000\">\n"
            "\t\t\t<File name=\"core.dat\" size=\"10\" crc=\"00000010\" csize=\"9\"/>\n"
            "\t\t\t<File name=\"shared.dll\" size=\"70\" crc=\"deadbeef\" root=\"1\"/>\n"
            "\t\t\t<Folder name=\"res\">\n"
            "\t\t\t\t<File name=\"icon.bmp\" size=\"64\" crc=\"00000064\" csize=\"30\"/>\n"
            "\t\t\t</Folder>\n"
            "\t\t</Module>\n"
            "\t\t<Plugin name=\"plain.w5p\" size=\"8\" crc=\"000000ff\" csize=\"7\"/>\n"
            "\t</Folder>\n"
            "\t<Message id=\"3\" text=\"First line\nsecond line\"/>\n"
            "\t<Message id=\"3\" text=\"Again\"/>\n"
            "\t<Message id=\"-1\" text=\"\"/>\n"
            "</Product>\n"
            "</Tessary>\n");

  // The main manifest's two forms.
  EXPECT_EQ(MainProductLine(L"Meridel.5.0 ", L"Meridel_5_0"),
            "<Product name=\"Meridel.5.0 \" basefolder=\"Meridel_5_0\"/>\n");
  std::string inlined = MainProductInline(L"Meridel.5.0", L"Meridel_5_0", top, messages);
  EXPECT_EQ(inlined.substr(0, inlined.find('\n') + 1), "<Product name=\"Meridel.5.0\" basefolder=\"Meridel_5_0\">\n");
  EXPECT_EQ(inlined.substr(inlined.find('\n') + 1), Listing(top) + "\t<Message id=\"3\" text=\"First line\nsecond "
                                                                    "line\"/>\n\t<Message id=\"3\" text=\"Again\"/>\n"
                                                                    "\t<Message id=\"-1\" text=\"\"/>\n</Product>\n");
}

// A product whose files all equal the baseline: an empty Product element.
TEST(ManifestWriter, NothingChangedGivesEmptyProduct) {
  EntryList top;
  File(&top, L"a.txt", L"", S::kUnchanged, 1, 1);
  ReleaseEntry* p = Add(&top, EntryKind::kPlugin, L"x.w5p", L"", S::kUnchanged, 1, 1);
  ReleaseEntry* f = Folder(&top, L"sub", L"", S::kUnchanged);
  File(&f->children, L"b.txt", L"sub", S::kUnchanged, 1, 1);
  p->dependencies = {f};
  MarkHiddenDependencies(&top);
  EXPECT_EQ(Listing(top), "");
  ListingPlan plan;
  PlanListing(top, &plan);
  EXPECT_TRUE(plan.folders.empty());
  EXPECT_TRUE(plan.copies.empty());
}

// The client never looks inside a plug-in it already has, so the changed
// dependency of an unchanged plug-in is listed as an ordinary file.
TEST(ManifestWriter, ChangedDependencyOfUnchangedPluginIsListedOnItsOwn) {
  EntryList top;
  ReleaseEntry* p = Add(&top, EntryKind::kPlugin, L"x.w5p", L"", S::kUnchanged, 1, 1);
  ReleaseEntry* dep = File(&top, L"x.dll", L"", S::kChanged, 2, 2, 3);
  dep->version.Assign(L"7");
  p->dependencies = {dep};
  MarkHiddenDependencies(&top);
  EXPECT_FALSE(dep->hidden);
  EXPECT_EQ(Listing(top), "\t<File name=\"x.dll\" version=\"7\" size=\"2\" crc=\"00000002\" csize=\"3\"/>\n");
}

// Shared and cyclic dependencies: each copy once, no endless nesting.
TEST(ManifestWriter, SharedAndCyclicDependencies) {
  EntryList top;
  ReleaseEntry* sub = Folder(&top, L"plugins", L"", S::kNew);
  ReleaseEntry* a = Add(&sub->children, EntryKind::kPlugin, L"a.w5p", L"plugins", S::kNew, 1, 0xa, 1);
  ReleaseEntry* b = Add(&sub->children, EntryKind::kPlugin, L"b.w5p", L"plugins", S::kChanged, 2, 0xb, 2);
  ReleaseEntry* lib = File(&sub->children, L"lib.dll", L"plugins", S::kNew, 3, 0xc, 3);
  a->dependencies = {b, lib, a};
  b->dependencies = {a, lib};
  MarkHiddenDependencies(&top);

  ListingPlan plan;
  PlanListing(top, &plan);
  EXPECT_EQ(plan.folders, std::vector<std::wstring>({L"plugins"}));
  ASSERT_EQ(plan.copies.size(), 3u);
  EXPECT_EQ(plan.copies[0], a);
  EXPECT_EQ(plan.copies[1], b);
  EXPECT_EQ(plan.copies[2], lib);
  EXPECT_EQ(Listing(top),
            "\t<Folder name=\"plugins\">\n"
            "\t\t<Plugin name=\"a.w5p\" size=\"1\" crc=\"0000000a\" csize=\"1\">\n"
            "\t\t\t<Plugin name=\"b.w5p\" size=\"2\" crc=\"0000000b\" csize=\"2\">\n"
            "\t\t\t\t<File name=\"lib.dll\" size=\"3\" crc=\"0000000c\" csize=\"3\"/>\n"
            "\t\t\t</Plugin>\n"
            "\t\t\t<File name=\"lib.dll\" size=\"3\" crc=\"0000000c\" csize=\"3\"/>\n"
            "\t\t</Plugin>\n"
            "\t\t<Plugin name=\"b.w5p\" size=\"2\" crc=\"0000000b\" csize=\"2\">\n"
            "\t\t\t<Plugin name=\"a.w5p\" size=\"1\" crc=\"0000000a\" csize=\"1\">\n"
            "\t\t\t\t<File name=\"lib.dll\" size=\"3\" crc=\"0000000c\" csize=\"3\"/>\n"
            "\t\t\t</Plugin>\n"
            "\t\t\t<File name=\"lib.dll\" size=\"3\" crc=\"0000000c\" csize=\"3\"/>\n"
            "\t\t</Plugin>\n"
            "\t</Folder>\n");
}

TEST(ManifestWriter, RefusedEntriesAreLeftOutEverywhere) {
  EntryList top;
  ReleaseEntry* p = Add(&top, EntryKind::kPlugin, L"x.w5p", L"", S::kNew, 1, 1, 1);
  ReleaseEntry* dep = File(&top, L"x.dll", L"", S::kNew, 2, 2, 2);
  ReleaseEntry* bad = Folder(&top, L"bad", L"", S::kNew);
  File(&bad->children, L"in.txt", L"bad", S::kNew, 3, 3, 3);
  p->dependencies = {dep};
  dep->refused = true;
  bad->refused = true;
  MarkHiddenDependencies(&top);
  EXPECT_EQ(Listing(top), "\t<Plugin name=\"x.w5p\" size=\"1\" crc=\"00000001\" csize=\"1\"/>\n");
  ListingPlan plan;
  PlanListing(top, &plan);
  EXPECT_EQ(plan.copies.size(), 1u);
  EXPECT_TRUE(plan.folders.empty());
}

TEST(ManifestValues, Problems) {
  EXPECT_EQ(ManifestValueProblem(L""), nullptr);
  EXPECT_EQ(ManifestValueProblem(L"Plain name 5.0 \x00e9"), nullptr);  // é is in code page 1252
  EXPECT_NE(ManifestValueProblem(L"say \"hi\""), nullptr);
  EXPECT_NE(ManifestValueProblem(L"\x4e2d"), nullptr);  // not in code page 1252
  // Code page 1252 lacks these; a best-fit conversion would write "Lodz" and "?????".
  EXPECT_NE(ManifestValueProblem(L"\x0141\x00f3d\x017a.txt"), nullptr);
  EXPECT_NE(ManifestValueProblem(L"\x0410\x043b\x044c\x0444\x0430.5.0"), nullptr);
  EXPECT_NE(ManifestValueProblem(std::wstring(L"cut\0here", 8)), nullptr);
  EXPECT_NE(ManifestValueProblem(L"bell\x07"), nullptr);
  EXPECT_EQ(ManifestValueProblem(L"line one\nline two\tend"), nullptr);
  EXPECT_EQ(ManifestValueProblem(std::wstring(259, L'x')), nullptr);
  EXPECT_NE(ManifestValueProblem(std::wstring(260, L'x')), nullptr);
}

TEST(BaseFolder, DotsBlanksAndSeparators) {
  EXPECT_EQ(BaseFolderName(L"Meridel Pro.5.0  "), L"Meridel_Pro_5_0");
  EXPECT_EQ(BaseFolderName(L"a*b.c"), L"a_b_c");
}

struct MessageCase {
  const char* text;
  std::vector<std::pair<int, std::string>> expected;
};

TEST(MessageFile, Cases) {
  const MessageCase cases[] = {
      {"", {}},
      {"1=One\n\n2=Two\n", {{1, "One"}, {2, "Two"}}},
      // The next message closes the open one; several may share an id.
      {"7=a\n7=b\n", {{7, "a"}, {7, "b"}}},
      // Continuation lines; ";" closes; lines with no message open are dropped.
      {"stray\n12=Line one\nline two\n;comment\nlost\n3=x", {{12, "Line one\nline two"}, {3, "x"}}},
      // The last message is kept even without an empty line after it.
      {"5=open at the end\nmore", {{5, "open at the end\nmore"}}},
      // CR LF line ends, and an empty line of CR LF closes.
      {"1=a\r\nb\r\n\r\nc\r\n2=d\r\n", {{1, "a\nb"}, {2, "d"}}},
      // Not openers: no digits, a gap, a letter before "=".
      {"9=x\n=y\n1 =z\n1a=w\n", {{9, "x\n=y\n1 =z\n1a=w"}}},
      // Only one trailing line feed is removed: the second closes the message.
      {"4=t\n\n", {{4, "t"}}},
      // An empty first line of text is still a message.
      {"8=\nbody\n", {{8, "\nbody"}}},
      // Ids that do not fit stay at the largest one.
      {"99999999999=big\n", {{2147483647, "big"}}},
  };
  for (const MessageCase& c : cases) {
    std::vector<ParsedMessage> got = ParseMessageText(c.text, strlen(c.text));
    ASSERT_EQ(got.size(), c.expected.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].id, c.expected[i].first) << c.text;
      EXPECT_EQ(got[i].text, c.expected[i].second) << c.text;
    }
  }
}

TEST(DependencyText, Names) {
  EXPECT_EQ(DependencyNames(L"<file name=\"a.dll\" type=\"lib\"/><file type=\"folder\" name=\"data\"/>"
                            L"<file desc=\"no name\"/><file name=\"..\\top.dll\" desc=\"x\"/>"),
            std::vector<std::wstring>({L"a.dll", L"data", L"..\\top.dll"}));
  // The name attribute itself, not the tail of another attribute's name;
  // an unclosed value and a missing "/>" end the text.
  EXPECT_EQ(DependencyNames(L"<file filename=\"no\" name=\"yes\"/><file name=\"open"),
            std::vector<std::wstring>({L"yes"}));
  EXPECT_EQ(DependencyNames(L"<other name=\"x\"/>"), std::vector<std::wstring>());
}
}  // namespace

// A signed site: each listed file carries its digest right after its CRC, the
// plan names every listed file (unchanged dependencies too) once, the root
// line its seal and the product line its manifest's digest. Entries without
// a digest are written exactly as on an unsigned site.
TEST(ManifestWriter, SignedSiteAttributes) {
  EntryList top;
  ReleaseEntry* changed = File(&top, L"a.txt", L"", S::kChanged, 3, 0xa, 2);
  ReleaseEntry* plugin = Add(&top, EntryKind::kPlugin, L"p.w5p", L"", S::kNew, 8, 0xb, 7);
  ReleaseEntry* dependency = File(&top, L"dep.dll", L"", S::kUnchanged, 5, 0xc);
  dependency->hidden = true;
  plugin->dependencies = {dependency};
  changed->sha256 = std::string(64, 'a');
  plugin->sha256 = std::string(64, 'b');
  dependency->sha256 = std::string(64, 'c');
  ListingPlan plan;
  PlanListing(top, &plan);
  EXPECT_EQ(plan.listed, (std::vector<ReleaseEntry*>{changed, plugin, dependency}));
  EXPECT_EQ(plan.copies, (std::vector<ReleaseEntry*>{changed, plugin}));
  EXPECT_EQ(Listing(top), "\t<File name=\"a.txt\" size=\"3\" crc=\"0000000a\" sha256=\"" + std::string(64, 'a') +
                              "\" csize=\"2\"/>\n"
                              "\t<Plugin name=\"p.w5p\" size=\"8\" crc=\"0000000b\" sha256=\"" +
                              std::string(64, 'b') + "\" csize=\"7\">\n"
                              "\t\t<File name=\"dep.dll\" size=\"5\" crc=\"0000000c\" sha256=\"" +
                              std::string(64, 'c') + "\"/>\n\t</Plugin>\n");

  SiteSeal seal;
  seal.serial = 1765000000;
  seal.expires = 1772776000;
  seal.programSha256 = std::string(64, 'e');
  seal.programSize = 4294967296ull;
  std::string root = ManifestRootLine(&seal);
  EXPECT_EQ(root.substr(root.find("tessary.exe\"")), "tessary.exe\" serial=\"1765000000\" expires=\"1772776000\" "
                                                     "exesize=\"4294967296\" exesha256=\"" +
                                                         std::string(64, 'e') + "\">\n");
  EXPECT_EQ(ManifestRootLine(nullptr), ManifestRootLine());
  EXPECT_EQ(root.substr(0, root.find(" serial")) + ">\n", ManifestRootLine());
  ManifestDigest digest{std::string(64, 'f'), 912};
  EXPECT_EQ(MainProductLine(L"Meridel.5.0", L"Meridel_5_0", &digest),
            "<Product name=\"Meridel.5.0\" basefolder=\"Meridel_5_0\" sha256=\"" + std::string(64, 'f') +
                "\" size=\"912\"/>\n");
}
