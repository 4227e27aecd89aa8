// Names an update site gives are refused when they would reach outside the
// folder they are joined to, or name a device.
#include "update/site_path.h"

#include <gtest/gtest.h>

namespace {
TEST(SitePath, SafeAndUnsafeNames) {
  const wchar_t* safe[] = {
      L"readme.txt", L"Meridel_5_0/bin/viewer.w5p", L"bin\\data\\a b.dat", L"..name", L"name..x",
      L"CONSOLE.txt", L"com10", L"lpt", L"nul_file", L".hidden", L"\x0141\x00f3" L"d\x017a.txt",
  };
  for (const wchar_t* path : safe) EXPECT_EQ(UnsafeSitePath(path), nullptr) << path;
  const wchar_t* unsafe[] = {
      L"", L"..", L"../outside.txt", L"bin/../../outside.txt", L"bin\\..\\..\\x", L"./a",
      L"/etc/passwd", L"\\windows\\system.ini", L"\\\\server\\share\\x", L"C:\\x", L"C:x", L"a/b:stream",
      L"a//b", L"a/", L"CON", L"con.txt", L"bin/NUL", L"Aux.dat", L"COM1", L"lpt9.log", L"prn ", L"a.",
      L"a ", L"a\x01" L"b", L"a*b", L"a?b", L"a|b", L"a<b", L"a\"b",
  };
  for (const wchar_t* path : unsafe) EXPECT_NE(UnsafeSitePath(path), nullptr) << path;
}
}  // namespace
