/*
 * Checks the settings store, which writes each value under the same key in both HKEY_CURRENT_USER
 * and HKEY_LOCAL_MACHINE and reads the machine value first. The fixture clears the key in both
 * roots before and after each test and writes raw values past the store to set up precedence,
 * types and lengths. Separate tests cover ParseNumber, the user-value helpers that take one narrow
 * path naming key and value together, and the last-update stamp and update schedule kept under
 * fixed keys.
 */
#include "app/settings_store.h"

#include <gtest/gtest.h>

#include <string>

namespace {
const wchar_t kKey[] = L"Software\\Vantrel\\TessaryUnitTest";

struct SettingsTest : ::testing::Test {
  void SetUp() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey);
    store.Open(kKey);
  }
  void TearDown() override {
    store.Close();
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey);
  }
  // Writes a value directly with the Windows API, bypassing the store, to set up one root at a
  // time or a value of another type.
  void Raw(HKEY root, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(root, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(k);
  }
  void RawText(HKEY root, const wchar_t* name, const wchar_t* text) {
    // The size is in bytes and includes the terminator: "abc" gives (3 + 1) * 2 = 8.
    Raw(root, name, REG_SZ, text, (DWORD)((wcslen(text) + 1) * 2));
  }
  SettingsStore store;
};

TEST_F(SettingsTest, WritesBothRootsAndReadsMachineFirst) {
  store.WriteString(L"Name", L"both");
  wchar_t buffer[64];
  // ReadString takes the buffer size in bytes, as sizeof gives: 64 characters are 128.
  store.ReadString(L"Name", buffer, sizeof buffer, L"default");
  EXPECT_STREQ(buffer, L"both");
  RawText(HKEY_CURRENT_USER, L"Name", L"user");
  store.ReadString(L"Name", buffer, sizeof buffer, L"default");
  EXPECT_STREQ(buffer, L"both");  // the machine text wins
  // Once the machine value is gone the user value is read; DeleteValue then removes what remains,
  // so the default comes back.
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kKey, L"Name");
  store.ReadString(L"Name", buffer, sizeof buffer, L"default");
  EXPECT_STREQ(buffer, L"user");
  store.DeleteValue(L"Name");
  store.ReadString(L"Name", buffer, sizeof buffer, L"default");
  EXPECT_STREQ(buffer, L"default");
}

TEST_F(SettingsTest, NumbersAreDecimalText) {
  store.WriteInt(L"N", -42);
  wchar_t buffer[16];
  store.ReadString(L"N", buffer, sizeof buffer, L"");
  EXPECT_STREQ(buffer, L"-42");
  EXPECT_EQ(store.ReadInt(L"N", 5), -42);
  EXPECT_EQ(store.ReadInt(L"Missing", 5), 5);
  RawText(HKEY_LOCAL_MACHINE, L"T", L"12abc");
  // Only the leading digits are read, so "12abc" gives 12, and text with no leading digits gives
  // the default.
  EXPECT_EQ(store.ReadInt(L"T", 5), 12);
  RawText(HKEY_LOCAL_MACHINE, L"T", L"abc");
  EXPECT_EQ(store.ReadInt(L"T", 5), 5);
  DWORD dword = 300;
  Raw(HKEY_LOCAL_MACHINE, L"WindowPosX", REG_DWORD, &dword, sizeof dword);
  Raw(HKEY_CURRENT_USER, L"WindowPosX", REG_DWORD, &dword, sizeof dword);
  // A REG_DWORD in both roots is not read as a number: the store keeps numbers as decimal text.
  EXPECT_EQ(store.ReadInt(L"WindowPosX", -1), -1);  // wrong type counts as absent
}

// A text that exactly fills the buffer (a 259-character base URL in 260) is
// read whole; a longer one is cut to what fits, never taken for absent.
TEST_F(SettingsTest, StoredTextFillingOrOverflowingTheBuffer) {
  // 16 characters hold 15 plus the terminator, so the first text fills the buffer exactly.
  wchar_t buffer[16];
  std::wstring fits(15, L'f');
  store.WriteString(L"Fits", fits.c_str());
  store.ReadString(L"Fits", buffer, sizeof buffer, L"d");
  EXPECT_EQ(std::wstring(buffer), fits);

  std::wstring longText = std::wstring(15, L'x') + std::wstring(285, L'y');
  store.WriteString(L"Long", longText.c_str());
  store.ReadString(L"Long", buffer, sizeof buffer, L"d");
  EXPECT_EQ(std::wstring(buffer), std::wstring(15, L'x'));

  wchar_t url[260];
  // 7 + 251 + 1 = 259 characters, which with the terminator fill the 260-character buffer exactly.
  std::wstring maxUrl = L"http://" + std::wstring(251, L'u') + L"/";
  ASSERT_EQ(maxUrl.size(), 259u);
  store.WriteString(L"InternetUpdateURL", maxUrl.c_str());
  store.ReadString(L"InternetUpdateURL", url, sizeof url, L"default");
  EXPECT_EQ(std::wstring(url), maxUrl);
}

TEST(ParseNumber, DecimalAndHex) {
  EXPECT_EQ(ParseNumber(L""), 0);
  EXPECT_EQ(ParseNumber(nullptr), 0);
  EXPECT_EQ(ParseNumber(L"42"), 42);
  EXPECT_EQ(ParseNumber(L"-7"), -7);
  EXPECT_EQ(ParseNumber(L"0x1F"), 31);
  // "0X1F" reads as 0: the leading digit 0 is read and the X ends the number.
  EXPECT_EQ(ParseNumber(L"0X1F"), 0);  // only "0x" marks hexadecimal
  EXPECT_EQ(ParseNumber(L"12ab"), 12);
}

TEST(UserValues, SetAndDeleteUnderAnExistingKey) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  // The last part of the path is the value name and the rest is the key under HKEY_CURRENT_USER; a
  // text gives a string value and a DWORD a REG_DWORD.
  EXPECT_TRUE(SetUserValue("Software\\Vantrel\\TessaryUnitTest\\Text", "hello"));
  EXPECT_TRUE(SetUserValue("Software\\Vantrel\\TessaryUnitTest\\Number", (DWORD)7));
  DWORD type = 0, value = 0, size = sizeof value;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kKey, L"Number", RRF_RT_ANY, &type, &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, (DWORD)REG_DWORD);
  EXPECT_EQ(value, 7u);
  EXPECT_TRUE(DeleteUserValue("Software\\Vantrel\\TessaryUnitTest\\Number"));
  // Deleting a value that is no longer there returns false.
  EXPECT_FALSE(DeleteUserValue("Software\\Vantrel\\TessaryUnitTest\\Number"));
  EXPECT_FALSE(SetUserValue("Software\\Vantrel\\NoSuchKeyHere\\Text", "x"));  // the key must exist
  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
}
}  // namespace

#include "app/direct_keys.h"

namespace {
const wchar_t kProduct[] = L"Software\\Vantrel\\TessaryUnitTestProduct";

TEST(DirectKeys, LastUpdateStampsBothRootsAndTheShortNameOfOneProduct) {
  FILETIME t = {0x11223344, 0x01D9AABB};
  // After this write the stamp reads back under the product name and also under "MR".
  WriteLastUpdate(L"Unit Product", L"Meridel", t);
  FILETIME back = {};
  ASSERT_TRUE(ReadLastUpdate(L"Unit Product", &back));
  EXPECT_EQ(back.dwLowDateTime, t.dwLowDateTime);
  EXPECT_EQ(back.dwHighDateTime, t.dwHighDateTime);
  EXPECT_TRUE(ReadLastUpdate(L"MR", &back));
  // A value of another size counts as absent.
  HKEY k;
  // A four-byte value is not a FILETIME, which is eight bytes, so it reads as absent.
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Vantrel\\Tessary\\LastUpdate", 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, &k, nullptr);
  BYTE four[4] = {1, 2, 3, 4};
  RegSetValueExW(k, L"Odd Size", 0, REG_BINARY, four, 4);
  RegCloseKey(k);
  EXPECT_FALSE(ReadLastUpdate(L"Odd Size", &back));
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) RegDeleteTreeW(root, L"Software\\Vantrel\\Tessary\\LastUpdate");
}

TEST(DirectKeys, ScheduleUserPairWinsAndBothMustBeDwords) {
  DWORD interval = 0, enabled = 0;
  // With no schedule in either root the read fails.
  EXPECT_FALSE(ReadUpdateSchedule(kProduct, &interval, &enabled));
  WriteUpdateSchedule(kProduct, 7, 1);
  ASSERT_TRUE(ReadUpdateSchedule(kProduct, &interval, &enabled));
  EXPECT_EQ(interval, 7u);
  HKEY k;
  RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kProduct) + L"\\Update").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, &k, nullptr);
  DWORD three = 3;
  // An Interval under the user key replaces the machine pair once both user values are DWORDs.
  RegSetValueExW(k, L"Interval", 0, REG_DWORD, reinterpret_cast<BYTE*>(&three), 4);
  ASSERT_TRUE(ReadUpdateSchedule(kProduct, &interval, &enabled));
  EXPECT_EQ(interval, 3u);  // the user's pair wins
  // L"1" with its terminator is 4 bytes; an Enable stored as text makes the user pair invalid, so
  // the machine Interval of 7 is read again.
  RegSetValueExW(k, L"Enable", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"), 4);
  RegCloseKey(k);
  ASSERT_TRUE(ReadUpdateSchedule(kProduct, &interval, &enabled));
  EXPECT_EQ(interval, 7u);  // the user pair is not a pair of numbers: the machine one stands
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) RegDeleteTreeW(root, kProduct);
}
}  // namespace
