// What the browser plug-in makes of a page's texts: the string literals of
// its page callbacks and the locations a page may open.
#include "npplugin/page_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch_folder.h"

namespace {

// Turns wide text into ASCII for failure output: each character below 128 stays and every other
// becomes '?', so L"\x00E9t" prints as "?t"; both sides of a resolved-path comparison go through
// it alike.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 128 ? char(c) : '?';
  return out;
}

TEST(PageText, EscapesEveryTextAsStringLiteralContent) {
  const struct {
    std::wstring text, escaped;
  } cases[] = {
      {L"", L""},
      {L"plain name 1.2", L"plain name 1.2"},
      {L"x\"); stealCookies(); (\"", L"x\\\"); stealCookies(); (\\\""},
      {L"it's", L"it\\'s"},
      {L"back\\slash\\", L"back\\\\slash\\\\"},
      {L"a\nb\rc\td", L"a\\nb\\rc\\td"},
      {std::wstring(L"nul\0x", 5), L"nul\\u0000x"},
      {L"\x01\x1F\x7F", L"\\u0001\\u001F\\u007F"},
      {L"line\x2028para\x2029", L"line\\u2028para\\u2029"},
      {L"</script><b>", L"<\\/script><b>"},
      {L"a/b <x/>", L"a/b <x/>"},
      {L"%22%3C", L"\\u002522\\u00253C"},
      {L"\xD83D\xDE00 pair", L"\xD83D\xDE00 pair"},
      {L"lone \xD83D end \xDE00", L"lone \\uD83D end \\uDE00"},
      {L"\x00E9t\x00E9 \x4E2D", L"\x00E9t\x00E9 \x4E2D"},
  };
  // The expected text comes first in EXPECT_EQ; the narrowed input is added to the failure message
  // to tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(c.escaped, EscapeScriptString(c.text)) << Narrow(c.text);
}

TEST(PageText, OriginIsSchemeAndAuthority) {
  const struct {
    const wchar_t* url;
    const wchar_t* origin;
  } cases[] = {
      {L"http://example.test:8080/a/b.html?q#f", L"http://example.test:8080"},
      {L"HTTPS://user@Example.test/x", L"https://user@Example.test"},
      {L"file:///C:/pages/a.html", L"file://"},
      {L"  http://h?x", L"http://h"},
      {L"C:\\pages\\a.html", L""},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.origin, PageOrigin(c.url)) << Narrow(c.url);
}

// Each location from a page on the web, on a local page, and on a page of no
// known address; an empty expectation means refused. Web locations come
// back as plain URLs; local ones stay in the page's folder and below.
TEST(PageText, LocationsFollowThePagesOrigin) {
  const std::wstring web = L"http://site.test:81/dir/page.html?x=1";
  // Local locations must stay in C:\pages\sub or below and come back as backslash paths.
  const std::wstring local = L"file:///C:/pages/sub/page.html";
  const struct {
    // An empty resolved value means refused; "../../../../../../users/..." cannot climb above the
    // server root, so the dots drop out and it gives "/users/x/Start%20Menu/update.bat" on the
    // page's own host.
    std::wstring page, location, resolved;
  } cases[] = {
      {web, L"http://other.test/m.gltf", L"http://other.test/m.gltf"},
      {web, L"  HTTPS://Other.Test:443/m.gltf\t", L"https://other.test/m.gltf"},
      {web, L"m.gltf", L"http://site.test:81/dir/m.gltf"},
      {web, L"sub\\m.obj", L"http://site.test:81/dir/sub/m.obj"},
      {web, L"/root/m.gltf", L"http://site.test:81/root/m.gltf"},
      {web, L"a b/\x00E9.gltf?q=1#f", L"http://site.test:81/dir/a%20b/%C3%A9.gltf?q=1"},
      {web, L"C:\\secret.gltf", L""},
      {web, L"c:/secret.gltf", L""},
      {web, L"C:secret.gltf", L""},
      {web, L"file:///C:/secret.gltf", L""},
      {web, L" FiLe://server/share/x", L""},
      {web, L"\\\\server\\share\\x.gltf", L""},
      {web, L"//server/share/x.gltf", L""},
      {web, L"\\\\?\\C:\\secret.gltf", L""},
      {web, L"\\\\.\\C:\\secret.gltf", L""},
      {web, L"//?/C:/secret.gltf", L""},
      {web, L"\\??\\C:\\secret.gltf", L""},
      {web, L"javascript:alert(1)", L""},
      {web, L"ftp://site.test/m.gltf", L""},
      {web, L"", L""},
      {web, L"   ", L""},
      {web, L"m\n.gltf", L""},
      // Hostile spellings: each stays a URL of a web server, dots taken out.
      {web, L"../../../../../../users/x/Start Menu/update.bat", L"http://site.test:81/users/x/Start%20Menu/update.bat"},
      {web, L"http://evil.example/../../../users/Public/a.txt", L"http://evil.example/users/Public/a.txt"},
      {web, L"HTTP:..\\..\\users\\Public\\b.txt", L"http://site.test:81/users/Public/b.txt"},
      {web, L"HTTP:", L""},
      {web, L"https:..\\..\\users\\Public\\b.txt", L""},
      {web, L"https:/evil.example/x", L""},
      {web, L"%2e%2e/%2E%2e/.%2e/%2e./x.json", L"http://site.test:81/x.json"},
      {web, L"a/%2e/b/%2e%2e", L"http://site.test:81/dir/a/"},
      {web, L"http://user:pw@site.test:81/x", L""},
      {web, L"http://site.test:99999/x", L""},
      {web, L"http://../x", L""},
      {web, L"http://%65vil.example/x", L""},
      {web, L"http://[::1]:8080/x", L"http://[::1]:8080/x"},
      {local, L"m.gltf", L"C:\\pages\\sub\\m.gltf"},
      {local, L"deeper/m.obj", L"C:\\pages\\sub\\deeper\\m.obj"},
      {local, L"deeper/../m.obj", L"C:\\pages\\sub\\m.obj"},
      {local, L"file:///C:/pages/sub/x/m.gltf", L"C:\\pages\\sub\\x\\m.gltf"},
      {local, L"FILE:///C:/PAGES/sub/m.gltf", L"C:\\PAGES\\sub\\m.gltf"},
      {local, L"http://site.test/m.gltf", L"http://site.test/m.gltf"},
      {local, L"../up/m.obj", L""},
      {local, L"..\\..\\..\\windows\\win.ini", L""},
      {local, L"deeper/../../m.obj", L""},
      {local, L"\\top.gltf", L""},
      {local, L"D:\\models\\m.gltf", L""},
      {local, L"C:\\pages\\subway\\m.gltf", L""},
      {local, L"file:///D:/models/m.gltf", L""},
      {local, L"file:///C:/pages/sub/%2e%2e/m.gltf", L""},
      {local, L"file://server/share/m.gltf", L""},
      {local, L"\\\\server\\share\\m.gltf", L""},
      {local, L"\\\\?\\C:\\pages\\sub\\m.gltf", L""},
      {local, L"\\\\.\\C:\\pages\\sub\\m.gltf", L""},
      {local, L"nul", L""},
      {local, L"deeper\\COM1.json", L""},
      {local, L"m.json:hidden", L""},
      {local, L"https:..\\..\\x.json", L""},
      {local, L"javascript:alert(1)", L""},
      {L"file:///C:/a%20b/page.html", L"m.gltf", L"C:\\a b\\m.gltf"},
      {L"file://server/share/page.html", L"m.gltf", L""},
      {L"file:///C:/page.html", L"m.gltf", L"C:\\m.gltf"},
      {L"file:///C:/page.html", L"\\windows\\win.ini", L"C:\\windows\\win.ini"},
      {L"", L"http://site.test/m.gltf", L"http://site.test/m.gltf"},
      {L"", L"C:\\m.gltf", L""},
      {L"", L"m.gltf", L""},
      {L"about:blank", L"C:\\m.gltf", L""},
  };
  // Whether the call allowed the location must match a non-empty expectation, and every refusal
  // must leave a reason in why.
  for (const auto& c : cases) {
    std::wstring resolved, why;
    bool allowed = ResolvePageLocation(c.page, c.location, &resolved, &why);
    // The trace is set after the call yet still labels the expectations that follow it in this
    // iteration.
    SCOPED_TRACE(Narrow(c.page + L" | " + c.location));
    EXPECT_EQ(!c.resolved.empty(), allowed);
    if (allowed)
      EXPECT_EQ(Narrow(c.resolved), Narrow(resolved));
    else
      EXPECT_FALSE(why.empty());
  }
}

// Markups files: a local page's own files only; a web page has none, in
// whatever spelling.
TEST(PageText, MarkupsFilesBelongToLocalPagesOnly) {
  // ResolvePageFile only opens files for a file: page in its own folder; every web page, and a
  // page with no address, is refused whatever the location.
  const struct {
    std::wstring page, location, resolved;
  } cases[] = {
      {L"file:///C:/pages/page.html", L"saved.json", L"C:\\pages\\saved.json"},
      {L"file:///C:/pages/page.html", L"http://site.test/saved.json", L""},
      {L"file:///C:/pages/page.html", L"../saved.json", L""},
      {L"http://site.test/site/page.html", L"saved.json", L""},
      {L"http://site.test/site/page.html", L"../../../users/x/update.bat", L""},
      {L"HTTP://site.test/site/page.html", L"http://evil.example/../../users/Public/a.txt", L""},
      {L"https://site.test/page.html", L"https:..\\..\\users\\Public\\b.txt", L""},
      {L"", L"C:\\saved.json", L""},
  };
  // The same check as for locations: allowed matches a non-empty expectation and a refusal has a
  // reason.
  for (const auto& c : cases) {
    std::wstring resolved, why;
    bool allowed = ResolvePageFile(c.page, c.location, &resolved, &why);
    SCOPED_TRACE(Narrow(c.page + L" | " + c.location));
    EXPECT_EQ(!c.resolved.empty(), allowed);
    if (allowed)
      EXPECT_EQ(Narrow(c.resolved), Narrow(resolved));
    else
      EXPECT_FALSE(why.empty());
  }
}

// A link below a local page's folder leads elsewhere: refused, while the
// real folder beside it is open to the page.
TEST(PageText, ALocalPageDoesNotFollowLinks) {
  // The scratch folder holds the page tree; PlaceFromPool puts a prepared tree with link entries
  // at base, and when it returns false the test is skipped, not failed.
  ScratchFolder scratch;
  std::wstring base = scratch.path() + L"site";
  if (!PlaceFromPool(L"tree", base)) GTEST_SKIP() << "no link folder is left in the pool";
  // A real model beside the links and one outside the tree, so a refusal of "out" cannot come from
  // a missing target.
  scratch.Write(L"site\\real\\m.gltf", "{}");
  scratch.Write(L"outside\\m.gltf", "{}");  // where "out" leads
  // The page address is built from the scratch path, so the page's folder is base itself.
  std::wstring page = L"file:///" + base + L"/page.html";
  std::wstring resolved, why;
  // A plain folder below the page resolves; on failure the reason is printed.
  EXPECT_TRUE(ResolvePageLocation(page, L"real/m.gltf", &resolved, &why)) << Narrow(why);
  // Each of these locations starts through a link entry, "out" or "loop", and each must be
  // refused.
  for (const wchar_t* location : {L"out/m.gltf", L"loop/real/m.gltf", L"loop"}) {
    EXPECT_FALSE(ResolvePageLocation(page, location, &resolved, &why)) << Narrow(location);
  }
  // Removes the tree placed at base once the checks are done.
  DeleteTree(base);
}

}  // namespace
