// The real tessary.exe building an update site with `prepareftp` from a
// release workspace made here: the exact manifests, the compressed copies,
// the log, and the refusals (an existing "changes", a main manifest that
// cannot be created).
#include <bzlib.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <cwchar>
#include <string>
#include <vector>

#include "app/globals.h"
#include "tests/e2e/support.h"

namespace {
// CRC-32 kept apart from the program's own, so the test does not check the
// program against itself.
struct Crc {
  uint32_t table[256];
  Crc() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  }
  uint32_t Register(const std::string& data) const {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c;
  }
  uint32_t Of(const std::string& data) const { return ~Register(data); }
  // Appends four bytes that give `data` the CRC-32 `target`.
  std::string Forge(std::string data, uint32_t target) const {
    uint32_t r = ~target;
    for (int i = 0; i < 4; ++i) {
      uint32_t j = 0;
      while ((table[j] >> 24) != (r >> 24)) ++j;
      r = ((r ^ table[j]) << 8) | j;
    }
    uint32_t patch = r ^ Register(data);
    for (int i = 0; i < 4; ++i) data += char((patch >> (8 * i)) & 0xFF);
    return data;
  }
};

// A file of the site in its original form: bzip2 streams restored, stored
// files as they are.
std::string Restore(const std::string& site) {
  if (site.compare(0, 3, "BZh") != 0) return site;
  std::string out(site.size() * 50 + 1000000, '\0');
  unsigned int length = (unsigned int)out.size();
  if (BZ2_bzBuffToBuffDecompress(&out[0], &length, const_cast<char*>(site.data()), (unsigned int)site.size(), 0, 0) !=
      BZ_OK)
    return "<not a valid bzip2 stream>";
  out.resize(length);
  return out;
}

std::string Hex8(uint32_t v) {
  char text[16];
  _snprintf(text, sizeof text, "%08x", v);
  text[15] = 0;
  return text;
}

void Replace(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string NumberedLines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::to_string(i) + "\n";
  return text;
}

const std::string kRoot =
    "<Tessary version=\"" + std::string(kVersionString) + "\" link=\"http://update.vantrel.com/tessary/tessary.exe\">\n";

struct PrepareFtpTest : ::testing::Test {
  TessaryCopy tessary;
  Crc crc;
  const ScratchFolder& dir() { return tessary.dir(); }
  std::string Site(const std::wstring& relative) { return Restore(dir().Read(L"changes\\" + relative)); }
  bool Exists(const std::wstring& relative) {
    return GetFileAttributesW(dir().Path(relative).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  std::string Log() {
    std::string log = dir().Read(L"tessary.log");
    Replace(&log, "\r\n", "\n");
    return log;
  }
};

TEST_F(PrepareFtpTest, BuildsExactManifestsAndCompressedCopies) {
  const std::wstring u = L"updated\\Meridel.5.0\\", r = L"released\\Meridel.5.0\\";
  // Messages: two sharing an id, a comment closing one, a text with a double
  // quote (refused), and a last message with no empty line after it.
  dir().Write(u + L"_messages_.$$$",
              "stray line\r\n10=Welcome\r\nto 5.0.2\r\n\r\n10=Same id again\r\n;comment\r\nignored\r\n"
              "20=Say \"cheese\"\r\n\r\n30=Open at the end\r\nno empty line");
  // A program with a version resource, built with the tests.
  std::wstring fixture = DeliverablesFolder() + L"..\\tests\\bin\\fixtures\\product_versioned.exe";
  CopyFileW(fixture.c_str(), dir().Path(u + L"app.exe").c_str(), FALSE);
  std::string exe = dir().Read(u + L"app.exe");
  ASSERT_FALSE(exe.empty()) << "fixture product_versioned.exe missing";
  dir().Write(r + L"app.exe", "the old program");
  dir().Write(u + L"readme.txt", "unchanged\n");
  dir().Write(r + L"readme.txt", "unchanged\n");
  // Same CRC-32, different size and content: unchanged, since sizes are not compared.
  std::string oldCollide = "baseline bytes";
  std::string newCollide = crc.Forge("a longer new release text", crc.Of(oldCollide));
  ASSERT_EQ(crc.Of(newCollide), crc.Of(oldCollide));
  dir().Write(r + L"collide.bin", oldCollide);
  dir().Write(u + L"collide.bin", newCollide);
  std::string big = NumberedLines(1, 5000);
  dir().Write(u + L"big.txt", big);
  dir().Write(r + L"big.txt", NumberedLines(1, 4999));
  dir().Write(u + L"docs\\same.txt", "same");
  dir().Write(r + L"docs\\same.txt", "same");
  CreateDirectoryW(dir().Path(u + L"docs2").c_str(), nullptr);  // new and empty
  dir().Write(u + L"newdir\\new.txt", "new file");
  dir().Write(u + L"sub\\_messages_.$$$", "1=not a message file here\n");
  dir().Write(u + L".svn\\entries", "skipped");
  dir().Write(u + L"locked.txt", "held open");
  // A product folder named with dots and blanks, without a baseline.
  dir().Write(L"updated\\Vx Pro.6.0 beta\\a.txt", "a");
  dir().Write(L"updated\\NoVersion\\b.txt", "b");
  dir().Write(L"updated\\.git\\c.txt", "c");

  HANDLE locked = CreateFileW(dir().Path(u + L"locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  DWORD code = tessary.Run(L"prepareftp");
  CloseHandle(locked);
  ASSERT_EQ(code, 0u);

  EXPECT_EQ(Site(L"tessary.xml"), std::string(kRoot) +
                                      "<Product name=\"Meridel.5.0\" basefolder=\"Meridel_5_0\"/>\n"
                                      "<Product name=\"Vx Pro.6.0 beta\" basefolder=\"Vx_Pro_6_0_beta\"/>\n"
                                      "</Tessary>\n");
  std::string expected = std::string(kRoot) +
                         "<Product name=\"Meridel.5.0\">\n"
                         "\t<File name=\"app.exe\" version=\"5. 1. 0. 12\" size=\"@SIZE@\" crc=\"@CRC@\" "
                         "csize=\"@CSIZE@\"/>\n"
                         "\t<File name=\"big.txt\" size=\"@BIGSIZE@\" crc=\"@BIGCRC@\" csize=\"@BIGCSIZE@\"/>\n"
                         "\t<Folder name=\"newdir\">\n"
                         "\t\t<File name=\"new.txt\" size=\"8\" crc=\"@NEWCRC@\" csize=\"8\"/>\n"
                         "\t</Folder>\n"
                         "\t<Folder name=\"sub\">\n"
                         "\t\t<File name=\"_messages_.$$$\" size=\"26\" crc=\"@SUBCRC@\" csize=\"26\"/>\n"
                         "\t</Folder>\n"
                         "\t<Message id=\"10\" text=\"Welcome\nto 5.0.2\"/>\n"
                         "\t<Message id=\"10\" text=\"Same id again\"/>\n"
                         "\t<Message id=\"30\" text=\"Open at the end\nno empty line\"/>\n"
                         "</Product>\n"
                         "</Tessary>\n";
  Replace(&expected, "@SIZE@", std::to_string(exe.size()));
  Replace(&expected, "@CRC@", Hex8(crc.Of(exe)));
  Replace(&expected, "@CSIZE@", std::to_string(dir().Read(L"changes\\Meridel_5_0\\app.exe").size()));
  Replace(&expected, "@BIGSIZE@", std::to_string(big.size()));
  Replace(&expected, "@BIGCRC@", Hex8(crc.Of(big)));
  Replace(&expected, "@BIGCSIZE@", std::to_string(dir().Read(L"changes\\Meridel_5_0\\big.txt").size()));
  Replace(&expected, "@NEWCRC@", Hex8(crc.Of("new file")));
  Replace(&expected, "@SUBCRC@", Hex8(crc.Of("1=not a message file here\n")));
  EXPECT_EQ(Site(L"Meridel_5_0\\updates.xml"), expected);
  EXPECT_EQ(Site(L"Vx_Pro_6_0_beta\\updates.xml"), std::string(kRoot) +
                                                       "<Product name=\"Vx Pro.6.0 beta\">\n"
                                                       "\t<File name=\"a.txt\" size=\"1\" crc=\"" +
                                                       Hex8(crc.Of("a")) +
                                                       "\" csize=\"1\"/>\n"
                                                       "</Product>\n"
                                                       "</Tessary>\n");

  // Every listed copy restores to the release file; the compressible one is a stream.
  EXPECT_EQ(Site(L"Meridel_5_0\\app.exe"), exe);
  EXPECT_EQ(dir().Read(L"changes\\Meridel_5_0\\big.txt").compare(0, 4, "BZh9"), 0);
  EXPECT_LT(dir().Read(L"changes\\Meridel_5_0\\big.txt").size(), big.size());
  EXPECT_EQ(Site(L"Meridel_5_0\\big.txt"), big);
  EXPECT_EQ(Site(L"Meridel_5_0\\newdir\\new.txt"), "new file");
  EXPECT_EQ(Site(L"tessary.exe"), dir().Read(L"tessary.exe"));
  // Nothing unchanged, empty, unreadable or skipped reaches the site.
  for (const wchar_t* absent : {L"changes\\Meridel_5_0\\readme.txt", L"changes\\Meridel_5_0\\collide.bin",
                                L"changes\\Meridel_5_0\\docs", L"changes\\Meridel_5_0\\docs2",
                                L"changes\\Meridel_5_0\\locked.txt", L"changes\\Meridel_5_0\\_messages_.$$$",
                                L"changes\\NoVersion", L"changes\\_git", L"changes.$$$"})
    EXPECT_FALSE(Exists(absent)) << absent;

  std::string log = Log();
  for (const char* line : {
           "Building FTP Update...\n",
           "! \"updated/NoVersion\" has no \".\" between product key and version, so no client can match it; "
           "skipped\n",
           ";\"updated/Vx Pro.6.0 beta\" found, but \"released/Vx Pro.6.0 beta\" is missing, listing all files in "
           "update...\n",
           "locked.txt is inaccessible\n",
           "!!! Message 20 of \"Meridel.5.0\" left out of the update: its text holds a double quote\n",
           ";Scanned \"Meridel.5.0\": 8 file/folder records, 3 messages\n",
           ";Scanned \"Vx Pro.6.0 beta\": 1 file/folder records, 0 messages\n",
       })
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n--- log:\n" << log;
}

// Plug-ins describe themselves: module or plug-in, condition list, version or
// the exception that asking for it raised; their dependencies move into their
// element (a top-folder one with root="1"), and a plug-in that cannot be
// loaded keeps its scanned data.
TEST_F(PrepareFtpTest, PluginsModulesAndDependencies) {
  const std::wstring u = L"updated\\Meridel.5.0\\", r = L"released\\Meridel.5.0\\";
  const std::wstring plugins = DeliverablesFolder() + L"..\\tests\\bin\\release_plugins\\";
  dir().Write(u + L"plugins\\viewer.dat", "viewer data, new");
  dir().Write(u + L"plugins\\broken.w5p", "not a library");
  dir().Write(u + L"shared.dll", "shared library, changed");
  dir().Write(r + L"shared.dll", "shared library");
  // An unchanged plug-in whose own dependency changed: the client never looks
  // inside a plug-in it already has, so the file must be listed on its own.
  dir().Write(u + L"legacy\\viewer.dat", "legacy data, changed");
  dir().Write(r + L"legacy\\viewer.dat", "legacy data");
  for (const wchar_t* copy : {L"plugins\\viewer.w5p", L"plugins\\tools.w5p", L"plugins\\crashy.w5p",
                              L"plugins\\quoted.w5p", L"legacy\\viewer.w5p"}) {
    std::wstring from = plugins + (wcschr(copy, L'\\') + 1);
    ASSERT_TRUE(CopyFileW(from.c_str(), dir().Path(u + copy).c_str(), FALSE)) << "fixture plug-in missing";
  }
  CopyFileW((plugins + L"viewer.w5p").c_str(), dir().Path(r + L"legacy\\viewer.w5p").c_str(), FALSE);

  ASSERT_EQ(tessary.Run(L"prepareftp"), 0u);

  // {name} stands for the size and CRC-32 of that release file, [name] for
  // the size of its copy on the site.
  std::string expected = std::string(kRoot) +
                         "<Product name=\"Meridel.5.0\">\n"
                         "\t<Folder name=\"legacy\">\n"
                         "\t\t<File name=\"viewer.dat\" {legacy/viewer.dat} [legacy/viewer.dat]/>\n"
                         "\t</Folder>\n"
                         "\t<Folder name=\"plugins\">\n"
                         "\t\t<Plugin name=\"broken.w5p\" {plugins/broken.w5p} [plugins/broken.w5p]/>\n"
                         "\t\t<Plugin name=\"crashy.w5p\" version=\"Exception 0xE0000042\" {plugins/crashy.w5p} "
                         "[plugins/crashy.w5p]/>\n"
                         "\t\t<Module name=\"tools.w5p\" version=\"1.0 Release\" {plugins/tools.w5p} "
                         "[plugins/tools.w5p]/>\n"
                         "\t\t<Plugin name=\"viewer.w5p\" requires=\"module=Base|viewer.dat\" version=\"3.2\" "
                         "{plugins/viewer.w5p} [plugins/viewer.w5p]>\n"
                         "\t\t\t<File name=\"viewer.dat\" {plugins/viewer.dat} [plugins/viewer.dat]/>\n"
                         "\t\t\t<File name=\"shared.dll\" {shared.dll} root=\"1\" [shared.dll]/>\n"
                         "\t\t</Plugin>\n"
                         "\t</Folder>\n"
                         "</Product>\n"
                         "</Tessary>\n";
  for (size_t open = expected.find_first_of("{["); open != std::string::npos;
       open = expected.find_first_of("{[", open)) {
    size_t close = expected.find_first_of("}]", open);
    std::string path = expected.substr(open + 1, close - open - 1);
    std::wstring wide(path.begin(), path.end());
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    std::string value;
    if (expected[open] == '{') {
      std::string content = dir().Read(u + wide);
      value = "size=\"" + std::to_string(content.size()) + "\" crc=\"" + Hex8(crc.Of(content)) + "\"";
    } else {
      std::string copy = dir().Read(L"changes\\Meridel_5_0\\" + wide);
      EXPECT_EQ(Restore(copy), dir().Read(u + wide)) << path;
      value = "csize=\"" + std::to_string(copy.size()) + "\"";
    }
    expected.replace(open, close - open + 1, value);
  }
  EXPECT_EQ(Site(L"Meridel_5_0\\updates.xml"), expected);
  EXPECT_FALSE(Exists(L"changes\\Meridel_5_0\\plugins\\quoted.w5p"));
  EXPECT_FALSE(Exists(L"changes\\Meridel_5_0\\legacy\\viewer.w5p"));

  std::string log = Log();
  for (const char* line : {
           "Plugin load failure - plugins\\broken.w5p (0x",
           "\"viewer.w5p\" is missing dependency file: \"gone.dll\"\n",
           "!!! \"plugins/quoted.w5p\" left out of the update: its version holds a double quote\n",
       })
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n--- log:\n" << log;
}

TEST_F(PrepareFtpTest, UpdatedWithoutProductsGivesBareMainManifest) {
  dir().Write(L"updated\\loose.txt", "not a product");
  dir().Write(L"updated\\.svn\\entries", "not a product either");
  ASSERT_EQ(tessary.Run(L"prepareftp"), 0u);
  EXPECT_EQ(Site(L"tessary.xml"), std::string(kRoot) + "</Tessary>\n");
  EXPECT_EQ(Site(L"tessary.exe"), dir().Read(L"tessary.exe"));
}

TEST_F(PrepareFtpTest, ExistingChangesFolderIsRefusedWithABox) {
  dir().Write(L"updated\\Meridel.5.0\\a.txt", "a");
  dir().Write(L"changes\\keep.txt", "an earlier site");
  DialogInfo box;
  DWORD exitCode = 0;
  bool shown = RunAnsweringBox(tessary, L"prepareftp", IDOK, &box, &exitCode);
  EXPECT_EQ(exitCode, (DWORD)kExitBuildFailed);
  ASSERT_TRUE(shown);
  EXPECT_EQ(box.caption, L"Building FTP Update");
  EXPECT_EQ(box.text, L"Please remove the \"changes\" folder and re-run Tessary.");
  EXPECT_EQ(dir().Read(L"changes\\keep.txt"), "an earlier site");
  EXPECT_FALSE(Exists(L"changes\\tessary.xml"));
  EXPECT_FALSE(Exists(L"changes.$$$"));
  EXPECT_EQ(Log().find("Building FTP Update...\n"), std::string::npos);
}

// The site is built beside "changes" and renamed at the end; when the main
// manifest cannot be created (here a file stands where the folder must be),
// a box says so and no "changes" folder appears at all.
TEST_F(PrepareFtpTest, MainManifestNotCreatedLeavesNoChangesFolder) {
  dir().Write(L"updated\\Meridel.5.0\\a.txt", "a");
  dir().Write(L"changes.$$$", "a file in the way");
  DialogInfo box;
  DWORD exitCode = 0;
  bool shown = RunAnsweringBox(tessary, L"prepareftp", IDOK, &box, &exitCode);
  EXPECT_EQ(exitCode, (DWORD)kExitBuildFailed);
  ASSERT_TRUE(shown);
  EXPECT_EQ(box.caption, L"Building FTP Update");
  EXPECT_NE(box.text.find(L"could not be created"), std::wstring::npos) << box.text;
  EXPECT_FALSE(Exists(L"changes"));
  EXPECT_NE(Log().find("!!! The main manifest"), std::string::npos);
}
TEST_F(PrepareFtpTest, MissingUpdatedFolderIsSaid) {
  dir().Write(L"released\\Meridel.5.0\\a.txt", "a");
  DialogInfo box;
  DWORD exitCode = 0;
  ASSERT_TRUE(RunAnsweringBox(tessary, L"prepareftp", IDOK, &box, &exitCode));
  EXPECT_EQ(exitCode, (DWORD)kExitBuildFailed);
  EXPECT_EQ(box.caption, L"Building FTP Update");
  EXPECT_NE(box.text.find(L"\\updated\" is missing"), std::wstring::npos) << box.text;
  EXPECT_FALSE(Exists(L"changes"));
  EXPECT_FALSE(Exists(L"changes.$$$"));
  EXPECT_NE(Log().find("\\updated\" is missing; no update site was built"), std::string::npos) << Log();
}

// Releases that the site cannot hold as they are: each stops the build with a
// box that names what is wrong, and no site at all.
TEST_F(PrepareFtpTest, ReleasesTheSiteCannotHoldAreRefused) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::vector<std::wstring> named;  // texts the box must hold
  };
  const std::wstring u = L"updated\\Meridel.5.0\\";
  std::vector<Case> cases = {
      {"a release file takes the product manifest's place",
       [&] { dir().Write(u + L"Updates.xml", "<not the manifest/>"); },
       {L"Meridel.5.0\\Updates.xml", L"updates.xml"}},
      {"names differing only in case",
       [&] { ASSERT_TRUE(PlaceFromPool(L"case", dir().Path(u + L"docs"))); },
       {L"docs\\README.txt", L"docs\\Readme.txt", L"letter case"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteTree(dir().Path(L"updated"));
    dir().Write(u + L"a.txt", "a");
    c.make();
    DeleteFileW(dir().Path(L"tessary.log").c_str());
    DialogInfo box;
    DWORD exitCode = 0;
    ASSERT_TRUE(RunAnsweringBox(tessary, L"prepareftp", IDOK, &box, &exitCode));
    EXPECT_EQ(exitCode, (DWORD)kExitBuildFailed);
    EXPECT_EQ(box.caption, L"Building FTP Update");
    for (const std::wstring& name : c.named) EXPECT_NE(box.text.find(name), std::wstring::npos) << box.text;
    EXPECT_NE(box.text.find(L"No update site was built."), std::wstring::npos) << box.text;
    EXPECT_FALSE(Exists(L"changes"));
    EXPECT_FALSE(Exists(L"changes.$$$"));
    EXPECT_NE(Log().find("; no update site was built"), std::string::npos) << Log();
  }
}

// A listed file that cannot be compressed when its copy is made (here
// another program is writing it: its CRC-32 could be read, but its copy would
// not be the file that was scanned) stops the build.
TEST_F(PrepareFtpTest, FileThatCannotBeCopiedStopsTheBuild) {
  dir().Write(L"updated\\Meridel.5.0\\a.txt", "a");
  std::wstring busy = dir().Write(L"updated\\Meridel.5.0\\busy.log", "being written");
  HANDLE writer = CreateFileW(busy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  DialogInfo box;
  DWORD exitCode = 0;
  bool shown = RunAnsweringBox(tessary, L"prepareftp", IDOK, &box, &exitCode);
  CloseHandle(writer);
  ASSERT_TRUE(shown);
  EXPECT_NE(box.text.find(L"busy.log\" could not be compressed into the update site"), std::wstring::npos)
      << box.text;
  EXPECT_FALSE(Exists(L"changes"));
  EXPECT_FALSE(Exists(L"changes.$$$"));
  EXPECT_NE(Log().find("busy.log\" could not be compressed into the update site; no update site was built"),
            std::string::npos)
      << Log();
}

// Values the manifest cannot carry are left out with a log line, and the
// rest of the site is still built: a product whose name is outside the ANSI
// code page, a file whose name the conversion would turn into a look-alike,
// a message with a NUL (it cut the product manifest short) and an oversized
// message file.
TEST_F(PrepareFtpTest, ValuesTheManifestCannotCarryAreLeftOut) {
  const std::wstring u = L"updated\\Meridel.5.0\\";
  dir().Write(u + L"plain.txt", "plain");
  dir().Write(u + L"\x0141\x00f3\x0064\x017a.txt", "look-alike");
  const char kMessages[] = "1=Before\n\n2=Cut\0here\n\n3=After\n";
  dir().Write(u + L"_messages_.$$$", std::string(kMessages, sizeof kMessages - 1));
  dir().Write(L"updated\\\x0410\x043b\x044c\x0444\x0430.5.0\\x.txt", "x");
  dir().Write(L"updated\\Vx.6.0\\_messages_.$$$", "1=" + std::string(2u << 20, 'm'));
  dir().Write(L"updated\\Vx.6.0\\y.txt", "y");
  ASSERT_EQ(tessary.Run(L"prepareftp"), 0u);
  std::string main = Site(L"tessary.xml");
  EXPECT_NE(main.find("name=\"Meridel.5.0\""), std::string::npos) << main;
  EXPECT_NE(main.find("name=\"Vx.6.0\""), std::string::npos) << main;
  EXPECT_EQ(Count(main, "<Product "), 2u) << main;
  std::string product = Site(L"Meridel_5_0\\updates.xml");
  EXPECT_NE(product.find("plain.txt"), std::string::npos) << product;
  EXPECT_EQ(Count(product, ".txt"), 1u) << product;  // the look-alike is not listed under any spelling
  EXPECT_NE(product.find("Before"), std::string::npos) << product;
  EXPECT_NE(product.find("After"), std::string::npos) << product;
  EXPECT_EQ(product.find("Cut"), std::string::npos) << product;
  std::string log = Log();
  EXPECT_NE(log.find(".5.0\" left out of the update: its name holds a character that the ANSI code page lacks"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(".txt\" left out of the update: its name holds a character that the ANSI code page lacks"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("!!! Message 2 of \"Meridel.5.0\" left out of the update: its text holds a control character"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("a message file may hold; its messages are left out"), std::string::npos) << log;
}

// A changes.$$$ left by a crashed run may hold a link; removing it must never
// reach through the link.
TEST_F(PrepareFtpTest, LeftoverSiteWithALinkNeverReachesOutside) {
  dir().Write(L"updated\\Meridel.5.0\\a.txt", "a");
  ASSERT_TRUE(PlaceFromPool(L"tree", dir().Path(L"changes.$$$")));
  dir().Write(L"changes.$$$\\tessary.xml", "half written");
  dir().Write(L"outside\\keep.txt", "keep me");
  // Windows removes the link and builds the site; Wine cannot remove a link
  // to a folder, and then the build stops with a box.
  HANDLE process = tessary.Start(L"prepareftp");
  ASSERT_NE(process, nullptr);
  DialogInfo box;
  bool stopped = WaitForDialog(GetProcessId(process), &box, 60000);
  if (stopped) PressButton(box.window, IDOK);
  EXPECT_EQ(WaitExit(process), stopped ? (DWORD)kExitBuildFailed : 0u);
  EXPECT_EQ(dir().Read(L"outside\\keep.txt"), "keep me");
  EXPECT_TRUE(Exists(L"changes") ? Site(L"tessary.xml").find("Meridel.5.0") != std::string::npos
                                 : box.text.find(L"could not be removed") != std::wstring::npos)
      << box.text;
}

// The program publishes itself from its own file, whatever it is named.
TEST_F(PrepareFtpTest, RenamedProgramStillPublishesItself) {
  dir().Write(L"updated\\Meridel.5.0\\a.txt", "a");
  std::wstring renamed = dir().Path(L"builder-copy.exe");
  ASSERT_TRUE(MoveFileW(tessary.exe().c_str(), renamed.c_str()));
  std::wstring cmd = L"\"" + renamed + L"\" prepareftp";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(renamed.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                             tessary.folder().c_str(), &si, &pi));
  CloseHandle(pi.hThread);
  EXPECT_EQ(WaitExit(pi.hProcess), 0u);
  EXPECT_TRUE(Site(L"tessary.exe") == dir().Read(L"builder-copy.exe"));
}

// A release file over 2 GB (more than any single allocation of the program)
// is compressed in chunks; its copy restores byte for byte and the manifest
// lists its size.
TEST_F(PrepareFtpTest, LargeFileIsPublished) {
  const uint64_t kMegabytes = 2048 + 64;
  dir().Write(L"updated\\Meridel.5.0\\readme.txt", "a large file follows");
  ASSERT_TRUE(WriteLargeFile(dir().Path(L"updated\\Meridel.5.0\\big.dat"), kMegabytes));
  ASSERT_EQ(tessary.Run(L"prepareftp", 900000), 0u);
  std::string product = Site(L"Meridel_5_0\\updates.xml");
  EXPECT_NE(product.find("size=\"" + std::to_string(kMegabytes << 20) + "\""), std::string::npos) << product;
  // Restored by the streaming decompressor of the library, into a file.
  std::string stream = dir().Read(L"changes\\Meridel_5_0\\big.dat");
  ASSERT_EQ(stream.compare(0, 4, "BZh9"), 0);
  std::wstring restored = dir().Path(L"big.restored");
  HANDLE out = CreateFileW(restored.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  bz_stream bz = {};
  ASSERT_EQ(BZ2_bzDecompressInit(&bz, 0, 0), BZ_OK);
  std::vector<char> chunk(1 << 20);
  bz.next_in = &stream[0];
  bz.avail_in = (unsigned)stream.size();
  int r = BZ_OK;
  while (r == BZ_OK) {
    bz.next_out = chunk.data();
    bz.avail_out = (unsigned)chunk.size();
    r = BZ2_bzDecompress(&bz);
    DWORD put = 0;
    WriteFile(out, chunk.data(), (DWORD)(chunk.size() - bz.avail_out), &put, nullptr);
  }
  BZ2_bzDecompressEnd(&bz);
  CloseHandle(out);
  EXPECT_EQ(r, BZ_STREAM_END);
  EXPECT_TRUE(LargeFileIntact(restored, kMegabytes));
}
}  // namespace
