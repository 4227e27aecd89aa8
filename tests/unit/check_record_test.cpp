// The check record against real files: unchanged files taken from it, every
// kind of change still read (new identity, a recent write), and records that
// are damaged, hostile or written for another folder passed over and rebuilt.
#include "update/check_record.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/crc32.h"
#include "common/site_crypto.h"
#include "tests/support/scratch_folder.h"
#include "update/check_record_format.h"

namespace {
const uint64_t kSecond = 10000000;
const wchar_t kOwner[] = L"Meridel.5.0";

uint32_t CrcOf(const std::string& data) {
  CrcTable table;
  Crc32Table(&table);
  return Crc32(table, data.data(), data.size());
}

uint64_t Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return ((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime;
}

FILETIME Time(uint64_t ticks) { return FILETIME{(DWORD)ticks, (DWORD)(ticks >> 32)}; }

// The record's checksum, put last, for records changed here on purpose.
void Seal(std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i + 8 < bytes.size(); ++i) h = (h ^ (uint8_t)bytes[i]) * 0x100000001b3ull;
  for (int i = 0; i < 8; ++i) bytes[bytes.size() - 8 + i] = (char)(uint8_t)(h >> (8 * i));
}

using Files = std::vector<std::pair<std::wstring, std::string>>;

struct CheckRecordTest : ::testing::Test {
  ScratchFolder dir;
  std::wstring folder, record;
  void SetUp() override {
    folder = dir.Path(L"Meridel");
    record = dir.Path(L"Meridel.5.0.check");
  }
  // Writes the files below `where` with their last write and creation
  // `age` seconds ago (negative: in the future).
  void Put(const Files& files, int64_t age = 3600, const std::wstring& where = L"Meridel") {
    for (const auto& f : files) {
      std::wstring name = f.first;  // listings may separate names with "/"
      for (wchar_t& c : name)
        if (c == L'/') c = L'\\';
      dir.Write(where + L"\\" + name, f.second);
      SetTimes(dir.Path(where + L"\\" + name), Now() - age * (int64_t)kSecond);
    }
  }
  static void SetTimes(const std::wstring& path, uint64_t ticks) {
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME t = Time(ticks);
    EXPECT_TRUE(SetFileTime(h, &t, nullptr, &t));
    CloseHandle(h);
  }
  // Writes new bytes over the file's start and puts its times back, as a
  // tool that keeps times does.
  void ChangeInPlace(const std::wstring& relative, const std::string& bytes) {
    HANDLE h = CreateFileW(dir.Path(L"Meridel\\" + relative).c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME creation, access, write;
    GetFileTime(h, &creation, &access, &write);
    DWORD put = 0;
    WriteFile(h, bytes.data(), (DWORD)bytes.size(), &put, nullptr);
    SetFileTime(h, &creation, nullptr, &write);
    CloseHandle(h);
  }
  void WriteRecord(const std::string& bytes) {
    HANDLE h = CreateFileW(record.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(h, bytes.data(), (DWORD)bytes.size(), &put, nullptr);
    CloseHandle(h);
  }
  struct Outcome {
    std::vector<bool> current;  // per listed file: Verify's answer
    size_t known = 0, read = 0, loaded = 0;
  };
  // One check of the product's folder against what a site lists, the record
  // written at its end.
  Outcome Check(const Files& listed, const std::wstring& where = L"Meridel") {
    CheckRecord checked(record, dir.Path(where), kOwner);
    checked.Load();
    Outcome o;
    o.loaded = checked.loaded();
    for (const auto& f : listed)
      o.current.push_back(checked.Verify(dir.Path(where + L"\\" + f.first), f.second.size(), CrcOf(f.second)));
    o.known = checked.known();
    o.read = checked.read();
    EXPECT_TRUE(checked.Save());
    return o;
  }
};

const Files kRelease = {{L"app.exe", "program"}, {L"docs\\b.txt", "second file"}, {L"plugins/viewer.w5p", "viewer"}};

TEST_F(CheckRecordTest, UnchangedFilesAreTakenFromTheRecord) {
  Files deep = {{L"plugins\\viewer\\data\\shapes.bin", "below two folders with no listed file"}};
  Put(kRelease);
  Put(deep);
  Files listed = kRelease;
  listed.push_back({L"docs\\new.txt", "not installed"});
  listed.push_back({L"APP.EXE", "program"});                // any letter case names the same file
  listed.push_back(deep[0]);
  listed[1].second = "second FILE";                         // same size, another CRC: an update
  Outcome first = Check(listed);
  EXPECT_EQ(first.current, (std::vector<bool>{true, false, true, false, true, true}));
  EXPECT_EQ(first.known, 1u);  // app.exe named again, once read
  EXPECT_EQ(first.read, 5u);
  Outcome second = Check(listed);
  EXPECT_EQ(second.current, first.current);
  EXPECT_EQ(second.known, 5u);  // all but the missing file
  EXPECT_EQ(second.read, 1u);

  // The local-copy search asks for CRCs; files outside the folder are read.
  CheckRecord checked(record, folder, kOwner);
  checked.Load();
  uint32_t crc = 0;
  ASSERT_TRUE(checked.Crc(folder + L"\\docs\\b.txt", &crc));
  EXPECT_EQ(crc, CrcOf("second file"));
  EXPECT_EQ(checked.known(), 1u);
  dir.Write(L"elsewhere.txt", "outside");
  EXPECT_FALSE(checked.Covers(dir.Path(L"elsewhere.txt")));
  EXPECT_FALSE(checked.Covers(dir.Path(L"Meridel2\\a.txt")));
  ASSERT_TRUE(checked.Crc(dir.Path(L"elsewhere.txt"), &crc));
  EXPECT_EQ(crc, CrcOf("outside"));
  EXPECT_FALSE(checked.Crc(folder + L"\\missing.txt", &crc));
}

// A change that keeps the file's size and times is seen only through a write
// recent enough for the time resolution to hide it: well outside that window
// the file system's figures decide, as they do for any such cache.
TEST_F(CheckRecordTest, ChangesWithSizeAndTimePutBack) {
  struct {
    const char* what;
    int64_t age;  // seconds between the file's last write and the first check
    bool seen;
  } cases[] = {
      {"an hour before", 3600, false},
      {"a second before", 1, true},
      {"in the future", -600, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileW(record.c_str());
    Put({{L"a.txt", "version one"}}, c.age);
    EXPECT_EQ(Check({{L"a.txt", "version one"}}).current, std::vector<bool>{true});
    ChangeInPlace(L"a.txt", "VERSION ONE");
    Outcome again = Check({{L"a.txt", "version one"}});
    EXPECT_EQ(again.current, std::vector<bool>{!c.seen});
    EXPECT_EQ(again.read, c.seen ? 1u : 0u);
  }
}

// A file replaced by another with the same size and times is another file
// to the file system: read, and its change found.
TEST_F(CheckRecordTest, ReplacedFileIsRead) {
  Put({{L"a.txt", "version one"}});
  ASSERT_EQ(Check({{L"a.txt", "version one"}}).current, std::vector<bool>{true});
  WIN32_FILE_ATTRIBUTE_DATA before;
  ASSERT_TRUE(GetFileAttributesExW((folder + L"\\a.txt").c_str(), GetFileExInfoStandard, &before));
  dir.Write(L"copy.txt", "version two");
  SetTimes(dir.Path(L"copy.txt"), ((uint64_t)before.ftLastWriteTime.dwHighDateTime << 32) |
                                      before.ftLastWriteTime.dwLowDateTime);
  ASSERT_TRUE(MoveFileExW(dir.Path(L"copy.txt").c_str(), (folder + L"\\a.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
  Outcome again = Check({{L"a.txt", "version one"}});
  EXPECT_EQ(again.current, std::vector<bool>{false});
  EXPECT_EQ(again.read, 1u);
}

// A file changed after its folder was listed, within one check: the read
// finds the change, and the next check does not take the listing's older
// figures for the new content's; it reads the file again.
TEST_F(CheckRecordTest, AFileChangedAfterItsFolderWasListedIsReadAgain) {
  Put({{L"a.txt", "first"}, {L"b.txt", "old-b"}});
  {
    CheckRecord checked(record, folder, kOwner);
    checked.Load();
    ASSERT_TRUE(checked.Verify(folder + L"\\a.txt", 5, CrcOf("first")));  // lists the folder
    Put({{L"b.txt", "new-b"}}, 1800);
    EXPECT_TRUE(checked.Verify(folder + L"\\b.txt", 5, CrcOf("new-b")));
    EXPECT_FALSE(checked.Verify(folder + L"\\b.txt", 5, CrcOf("old-b")));
    EXPECT_TRUE(checked.Save());
  }
  Outcome next = Check({{L"b.txt", "new-b"}, {L"a.txt", "first"}});
  EXPECT_EQ(next.current, (std::vector<bool>{true, true}));
  EXPECT_EQ(next.read, 1u);  // b; a from the record
  Outcome old = Check({{L"b.txt", "old-b"}});
  EXPECT_EQ(old.current, std::vector<bool>{false});
}

// A record written for another folder, and one left by a folder that was
// renamed since, are passed over whole.
TEST_F(CheckRecordTest, RecordOfAnotherFolderIsPassedOver) {
  Put(kRelease);
  Put({{L"app.exe", "PROGRAM"}, {L"docs\\b.txt", "SECOND FILE"}, {L"plugins/viewer.w5p", "VIEWER"}}, 3600,
      L"Other");
  ASSERT_EQ(Check(kRelease, L"Other").current, (std::vector<bool>{false, false, false}));
  Outcome copied = Check(kRelease);  // Other's record, now Meridel's
  EXPECT_EQ(copied.loaded, 0u);
  EXPECT_EQ(copied.current, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(copied.read, 3u);

  ASSERT_TRUE(MoveFileW(folder.c_str(), dir.Path(L"Renamed").c_str()));
  Outcome renamed = Check(kRelease, L"Renamed");
  EXPECT_EQ(renamed.loaded, 0u);
  EXPECT_EQ(renamed.read, 3u);
}

// Damaged, hostile or foreign records: passed over (every file read, the
// answers right), and a good record written in their place.
TEST_F(CheckRecordTest, BadRecordsArePassedOverAndRebuilt) {
  Put(kRelease);
  Check(kRelease);
  std::string good = dir.Read(L"Meridel.5.0.check");
  ASSERT_GT(good.size(), 100u);
  CheckRecordData parsed;
  ASSERT_TRUE(ParseCheckRecord(good.data(), good.size(), &parsed));
  auto formatted = [&](void (*change)(CheckRecordData&)) {
    CheckRecordData d = parsed;
    change(d);
    return FormatCheckRecord(d);
  };
  auto resealed = [&](size_t at, char byte) {
    std::string b = good;
    b[at] = byte;
    Seal(b);
    return b;
  };
  std::string flipped = good;
  flipped[good.size() / 2] ^= 1;
  // The file count follows magic, version, time, owner and folder.
  size_t count = 8 + 4 + 8 + 2 + 2 * parsed.owner.size() + 2 + 2 * parsed.folder.size();
  struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut short by a byte", good.substr(0, good.size() - 1)},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"a byte flipped", flipped},
      {"one byte too many", good + "x"},
      {"another format version", resealed(8, 3)},
      {"a count larger than the file", resealed(count + 1, '\x7f')},
      {"another product", formatted([](CheckRecordData& d) { d.owner = L"Vx.6.0"; })},
      {"written in the future", formatted([](CheckRecordData& d) { d.checkTime = Now() + 3600 * kSecond; })},
      {"over its size bound", good + std::string(kCheckRecordMaxBytes, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRecord(c.bytes);
    Outcome bad = Check(kRelease);
    EXPECT_EQ(bad.loaded, 0u);
    EXPECT_EQ(bad.current, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(bad.read, 3u);
    EXPECT_EQ(Check(kRelease).known, 3u);  // rebuilt
  }
}

// A hostile record that claims a changed file's new CRC still has to name
// the file as the file system describes it now; claimed for a file read just
// before, it is not trusted.
TEST_F(CheckRecordTest, ClaimsAreHeldToTheFileSystem) {
  Put({{L"a.txt", "version one"}});
  Check({{L"a.txt", "version one"}});
  std::string bytes = dir.Read(L"Meridel.5.0.check");
  CheckRecordData d;
  ASSERT_TRUE(ParseCheckRecord(bytes.data(), bytes.size(), &d));
  CheckedFile& f = d.files.at(L"A.TXT");
  f.crc = CrcOf("version TWO");
  struct {
    const char* what;
    void (*change)(CheckedFile&, uint64_t& checkTime);
  } cases[] = {
      {"another size", [](CheckedFile& f, uint64_t&) { f.size += 1; }},
      {"another time", [](CheckedFile& f, uint64_t&) { f.lastWrite -= 1; }},
      {"another creation time", [](CheckedFile& f, uint64_t&) { f.creation += 1; }},
      {"another file", [](CheckedFile& f, uint64_t&) { f.fileIndex ^= 1; }},
      {"another volume", [](CheckedFile& f, uint64_t&) { f.volume ^= 1; }},
      {"the write within the margin", [](CheckedFile& f, uint64_t& t) { t = f.lastWrite + kCheckRecordMargin; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CheckRecordData forged = d;
    c.change(forged.files.at(L"A.TXT"), forged.checkTime);
    WriteRecord(FormatCheckRecord(forged));
    Outcome o = Check({{L"a.txt", "version TWO"}});
    EXPECT_EQ(o.current, std::vector<bool>{false});
    EXPECT_EQ(o.read, 1u);
  }
}

Sha256Digest ShaOf(const std::string& data) {
  Sha256Digest d;
  EXPECT_TRUE(Sha256OfBytes(data.data(), data.size(), &d));
  return d;
}

// For a signed site a file is taken from the record only where the record
// holds the SHA-256 the site lists; otherwise it is read (and its SHA-256
// recorded). Records of the format before SHA-256 still serve other sites.
TEST_F(CheckRecordTest, SignedChecksTakeOnlyFilesRecordedWithTheListedSha256) {
  const std::string content = "version one";
  const Sha256Digest listed = ShaOf(content), other = ShaOf("version two");
  Put({{L"a.txt", content}});
  ASSERT_EQ(Check({{L"a.txt", content}}).read, 1u);  // recorded without SHA-256
  // Version 1: the same record without the byte that says no SHA-256 follows.
  std::string bytes = dir.Read(L"Meridel.5.0.check");
  std::string older = bytes.substr(0, bytes.size() - 9) + bytes.substr(bytes.size() - 8);
  older[8] = 1;
  Seal(older);
  struct {
    const char* what;
    const Sha256Digest* sha;  // what the site lists; none: an unsigned site
    bool current;
    size_t read;
  } steps[] = {
      {"a signed site, the record without SHA-256", &listed, true, 1},
      {"the same again, now recorded", &listed, true, 0},
      {"another SHA-256 listed", &other, false, 1},
      {"an unsigned site", nullptr, true, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    CheckRecord checked(record, folder, kOwner);
    checked.Load();
    EXPECT_EQ(checked.Verify(folder + L"\\a.txt", content.size(), CrcOf(content), step.sha), step.current);
    EXPECT_EQ(checked.read(), step.read);
    EXPECT_TRUE(checked.Save());
  }
  WriteRecord(older);
  for (const Sha256Digest* sha : {(const Sha256Digest*)nullptr, &listed}) {
    CheckRecord checked(record, folder, kOwner);
    checked.Load();
    EXPECT_EQ(checked.loaded(), 1u);
    EXPECT_TRUE(checked.Verify(folder + L"\\a.txt", content.size(), CrcOf(content), sha));
    EXPECT_EQ(checked.read(), sha ? 1u : 0u);
  }
}

// A record is read only where those who may change it may change the
// product's folder too: here the record's folder is opened to everyone.
TEST_F(CheckRecordTest, RecordWhereMoreMayWriteIsPassedOver) {
  record = dir.Path(L"program\\Meridel.5.0.check");
  CreateDirectoryW(dir.Path(L"program").c_str(), nullptr);
  Put(kRelease);
  Check(kRelease);
  EXPECT_TRUE(ProtectedAsFolder(record, folder));
  EXPECT_EQ(Check(kRelease).read, 0u);

  ASSERT_EQ(OpenToEveryone(dir.Path(L"program")), (DWORD)ERROR_SUCCESS);
  EXPECT_FALSE(ProtectedAsFolder(record, folder));
  Outcome passed = Check(kRelease);
  EXPECT_EQ(passed.loaded, 0u);
  EXPECT_EQ(passed.read, 3u);
  EXPECT_EQ(passed.current, (std::vector<bool>{true, true, true}));
}

TEST(CheckRecordFormat, BoundsAndDuplicates) {
  CheckRecordData d;
  d.owner = kOwner;
  d.folder = L"C:\\MERIDEL";
  d.checkTime = 1;
  for (size_t i = 0; i <= kCheckRecordMaxFiles; ++i) d.files[L"F" + std::to_wstring(i)].crc = (uint32_t)i;
  d.files[std::wstring(kCheckRecordMaxName + 1, L'X')] = CheckedFile();  // no path is this long: left out
  std::string bytes = FormatCheckRecord(d);
  CheckRecordData back;
  ASSERT_TRUE(ParseCheckRecord(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.files.size(), kCheckRecordMaxFiles);
  EXPECT_EQ(back.files.count(std::wstring(kCheckRecordMaxName + 1, L'X')), 0u);
  EXPECT_EQ(back.files.at(L"F7").crc, 7u);

  // Two entries of one name: the writer never makes that, the reader refuses it.
  CheckRecordData two;
  two.owner = kOwner;
  two.folder = L"C:\\MERIDEL";
  two.files[L"A"].crc = 1;
  two.files[L"B"].crc = 2;
  bytes = FormatCheckRecord(two);
  size_t b = bytes.rfind(std::string("B\0", 2));
  ASSERT_NE(b, std::string::npos);
  bytes[b] = 'A';
  Seal(bytes);
  EXPECT_FALSE(ParseCheckRecord(bytes.data(), bytes.size(), &back));
  EXPECT_TRUE(back.files.empty());

  // A folder longer than a path can be is not recorded at all.
  two.folder = std::wstring(kCheckRecordMaxName + 1, L'C');
  EXPECT_TRUE(FormatCheckRecord(two).empty());
}
}  // namespace
