// What the browser plug-in makes of a page's texts: the string literals of
// its page callbacks and the locations a page may open.
#include "npplugin/page_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
// known address; an empty expectation means refused.
TEST(PageText, LocationsFollowThePagesOrigin) {
  const std::wstring web = L"http://site.test:81/dir/page.html?x=1";
  const std::wstring local = L"file:///C:/pages/sub/page.html";
  const struct {
    std::wstring page, location, resolved;
  } cases[] = {
      {web, L"http://other.test/m.gltf", L"http://other.test/m.gltf"},
      {web, L"  HTTPS://other.test/m.gltf\t", L"HTTPS://other.test/m.gltf"},
      {web, L"m.gltf", L"http://site.test:81/dir/m.gltf"},
      {web, L"sub\\m.obj", L"http://site.test:81/dir/sub/m.obj"},
      {web, L"/root/m.gltf", L"http://site.test:81/root/m.gltf"},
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
      {local, L"m.gltf", L"C:\\pages\\sub\\m.gltf"},
      {local, L"../up/m.obj", L"C:\\pages\\sub\\..\\up\\m.obj"},
      {local, L"\\top.gltf", L"C:\\top.gltf"},
      {local, L"D:\\models\\m.gltf", L"D:\\models\\m.gltf"},
      {local, L"file:///D:/models/m.gltf", L"file:///D:/models/m.gltf"},
      {local, L"\\\\server\\share\\m.gltf", L"\\\\server\\share\\m.gltf"},
      {local, L"http://site.test/m.gltf", L"http://site.test/m.gltf"},
      {local, L"\\\\?\\C:\\m.gltf", L""},
      {local, L"javascript:alert(1)", L""},
      {L"file:///C:/a%20b/page.html", L"m.gltf", L"C:\\a b\\m.gltf"},
      {L"", L"http://site.test/m.gltf", L"http://site.test/m.gltf"},
      {L"", L"C:\\m.gltf", L""},
      {L"", L"m.gltf", L""},
      {L"about:blank", L"C:\\m.gltf", L""},
  };
  for (const auto& c : cases) {
    std::wstring resolved, why;
    bool allowed = ResolvePageLocation(c.page, c.location, &resolved, &why);
    SCOPED_TRACE(Narrow(c.page + L" | " + c.location));
    EXPECT_EQ(!c.resolved.empty(), allowed);
    if (allowed)
      EXPECT_EQ(Narrow(c.resolved), Narrow(resolved));
    else
      EXPECT_FALSE(why.empty());
  }
}

}  // namespace
