// The compressed file format: stored or stream, restores, limits and damage.
#include "common/compressed_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <vector>
#include <string>

#include "common/files.h"
#include "common/wstring.h"
#include "tests/support/scratch_folder.h"

namespace {
std::string TextLike(size_t size) {
  std::string s;
  const char* words[] = {"update ", "plug-in ", "manifest ", "<File Path=\"bin/x.w5p\"/>\r\n", "42 ", "version "};
  std::mt19937 rng(7);
  while (s.size() < size) s += words[rng() % 6];
  s.resize(size);
  return s;
}

std::string Random(size_t size, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = (char)(rng() & 0xFF);
  return s;
}

// Names of the files in the folder, sorted, joined by blanks.
std::string FileNames(const ScratchFolder& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((WideToAnsi(dir.path()) + "*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& n : names) all += (all.empty() ? "" : " ") + n;
  return all;
}

TEST(CompressedFile, RoundTripsThroughFilesInPlace) {
  struct {
    const char* what;
    std::string content;
    bool stream;  // expected as a bzip2 stream rather than stored
  } cases[] = {
      {"text", TextLike(5000), true},
      {"random", Random(70000), false},
      {"zeros", std::string(3 << 20, '\0'), true},
      {"empty", "", false},
      {"one byte", "x", false},
      // Would shrink nothing, but stored it would read as a stream.
      {"BZh and random", "BZh" + Random(5000), true},
      {"BZh alone", "BZh", true},
      {"a real stream", "", true},  // filled below: compressing a stream again
  };
  {
    std::string once;
    ASSERT_TRUE(CompressStream(cases[0].content.data(), cases[0].content.size(), CompressBound(cases[0].content.size()),
                               once));
    cases[7].content = once;
  }
  ScratchFolder dir;
  for (const auto& c : cases) {
    std::wstring path = dir.Write(L"f.bin", c.content);
    uint64_t written = 0;
    ASSERT_TRUE(CompressFile(path.c_str(), path.c_str(), CompressMode::kStoreIfNotShorter, &written)) << c.what;
    std::string file;
    ASSERT_TRUE(ReadWholeFile(path.c_str(), file)) << c.what;
    EXPECT_EQ(written, file.size()) << c.what;
    EXPECT_EQ(IsCompressedStream(file.data(), file.size()), c.stream) << c.what;
    if (c.stream) {
      EXPECT_EQ(file.compare(0, 4, "BZh9"), 0) << c.what;
    } else {
      EXPECT_EQ(file, c.content) << c.what;
    }
    if (c.stream && c.content.size() > 3 && c.content.compare(0, 3, "BZh") != 0) {
      EXPECT_LT(file.size(), c.content.size());
    }
    ASSERT_TRUE(RestoreBuffer(file)) << c.what;
    EXPECT_TRUE(file == c.content) << c.what;
  }
  EXPECT_EQ(FileNames(dir), "f.bin");  // no temporary file left beside it
}

TEST(CompressedFile, CompressFileFailuresWriteNothing) {
  ScratchFolder dir;
  const CompressMode kMode = CompressMode::kStoreIfNotShorter;
  EXPECT_FALSE(CompressFile(dir.Path(L"missing").c_str(), dir.Path(L"out").c_str(), kMode, nullptr));
  EXPECT_FALSE(PathExists(dir.Path(L"out").c_str()));
  std::wstring src = dir.Write(L"src", TextLike(3000));
  EXPECT_FALSE(CompressFile(src.c_str(), dir.Path(L"no folder\\out").c_str(), kMode, nullptr));
  // A destination held open by another program keeps its content, and no
  // temporary file stays behind.
  std::wstring locked = dir.Write(L"locked", "old");
  HANDLE holder = CreateFileW(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CompressFile(src.c_str(), locked.c_str(), kMode, nullptr));
  EXPECT_EQ(RestoreFile(locked.c_str()), FileRestoreResult::kNotAStream);
  CloseHandle(holder);
  EXPECT_EQ(dir.Read(L"locked"), "old");
  EXPECT_EQ(FileNames(dir), "locked src");
}

// Files go through the library's streaming functions in chunks: the stream
// must be the very one that the one-call function (and `bzip2 -9`) makes, for
// sizes on both sides of a chunk, and restore to the same bytes. Inside a
// CodecMemoryScope the thread's blocks go from one file to the next and
// between compressing and restoring, still holding the last file's bytes.
TEST(CompressedFile, ChunkedFilesMatchTheOneCallStream) {
  ScratchFolder dir;
  std::unique_ptr<CodecMemoryScope> keep;
  for (size_t size : {size_t(1), size_t(1) << 20, (size_t(5) << 20) + 17, size_t(70000), size_t(1) << 20}) {
    // The first three sizes without a scope, the last two inside one.
    if (size == 70000) keep.reset(new CodecMemoryScope);
    std::string data = TextLike(size) + Random(size / 3, (unsigned)size);
    std::string expected;
    ASSERT_TRUE(CompressStream(data.data(), data.size(), CompressBound(data.size()), expected));
    std::wstring path = dir.Write(L"f.bin", data);
    uint64_t written = 0;
    std::atomic<uint64_t> read{0};
    ASSERT_TRUE(CompressFile(path.c_str(), path.c_str(), CompressMode::kAlwaysStream, &written, &read)) << size;
    std::string file = dir.Read(L"f.bin");
    EXPECT_TRUE(file == expected) << size;
    EXPECT_EQ(written, expected.size());
    EXPECT_EQ(read.load(), data.size());
    ASSERT_EQ(RestoreFile(path.c_str()), FileRestoreResult::kRestored) << size;
    EXPECT_TRUE(dir.Read(L"f.bin") == data) << size;
  }
  EXPECT_EQ(FileNames(dir), "f.bin");
}

// Streams one after another restore to all their bytes, as `bzip2 -d` does;
// bytes after a stream that are not one leave everything as it was.
TEST(CompressedFile, ConcatenatedStreamsAndTrailingBytes) {
  std::string a = TextLike(300000), b = Random(5000, 3) + TextLike(2000000);
  std::string sa, sb;
  ASSERT_TRUE(CompressStream(a.data(), a.size(), CompressBound(a.size()), sa));
  ASSERT_TRUE(CompressStream(b.data(), b.size(), CompressBound(b.size()), sb));
  std::string empty;
  std::string se;
  ASSERT_TRUE(CompressStream(empty.data(), 0, CompressBound(0), se));
  struct {
    const char* what;
    std::string file;
    bool restores;
    std::string content;
  } cases[] = {
      {"two streams", sa + sb, true, a + b},
      {"three with an empty one", sb + se + sa, true, b + a},
      {"trailing zeros", sa + std::string(10, '\0'), false, ""},
      {"trailing text", sa + "tail", false, ""},
      {"two bytes of a magic", sa + "BZ", false, ""},
      {"a damaged second stream", sa + sb.substr(0, sb.size() / 2), false, ""},
  };
  ScratchFolder dir;
  for (const auto& c : cases) {
    std::string buffer = c.file;
    EXPECT_EQ(RestoreBuffer(buffer), c.restores) << c.what;
    EXPECT_TRUE(buffer == (c.restores ? c.content : c.file)) << c.what;
    std::string out;
    RestoreResult r = DecompressStream(c.file.data(), c.file.size(), 100, kDefaultRestoreLimit, out);
    EXPECT_EQ(r == RestoreResult::kRestored, c.restores) << c.what;

    std::wstring path = dir.Write(L"c.bz2", c.file);
    EXPECT_EQ(RestoreFile(path.c_str()), c.restores ? FileRestoreResult::kRestored : FileRestoreResult::kFailed)
        << c.what;
    EXPECT_TRUE(dir.Read(L"c.bz2") == (c.restores ? c.content : c.file)) << c.what;
  }
  std::string out;
  std::string trailing = sa + "tail";
  EXPECT_EQ(DecompressStream(trailing.data(), trailing.size(), 100, kDefaultRestoreLimit, out),
            RestoreResult::kTrailing);
  EXPECT_EQ(FileNames(dir), "c.bz2");
}

// A replaced file keeps its attributes; a read-only one cannot be written
// and stays exactly as it was.
TEST(CompressedFile, ReplacedFilesKeepAttributesAndReadOnlyOnesStay) {
  ScratchFolder dir;
  std::string text = TextLike(100000);
  std::wstring hidden = dir.Write(L"hidden.txt", text);
  ASSERT_TRUE(SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(CompressFile(hidden.c_str(), hidden.c_str(), CompressMode::kAlwaysStream, nullptr));
  EXPECT_TRUE(GetFileAttributesW(hidden.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  ASSERT_EQ(RestoreFile(hidden.c_str()), FileRestoreResult::kRestored);
  EXPECT_TRUE(GetFileAttributesW(hidden.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(dir.Read(L"hidden.txt") == text);

  std::wstring locked = dir.Write(L"readonly.txt", text);
  ASSERT_TRUE(SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(CompressFile(locked.c_str(), locked.c_str(), CompressMode::kAlwaysStream, nullptr));
  EXPECT_TRUE(dir.Read(L"readonly.txt") == text);
  EXPECT_TRUE(GetFileAttributesW(locked.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(ReplaceFileContent(locked.c_str(), "new", 3));
  EXPECT_TRUE(dir.Read(L"readonly.txt") == text);
  // A read-only source may still be compressed elsewhere.
  EXPECT_TRUE(CompressFile(locked.c_str(), dir.Path(L"copy.bz2").c_str(), CompressMode::kAlwaysStream, nullptr));
  SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(FileNames(dir), "copy.bz2 hidden.txt readonly.txt");
}

TEST(CompressedFile, RestorePassesStoredDataAndRefusesDamage) {
  std::string plain = "plain text, not a stream";
  std::string copy = plain;
  EXPECT_TRUE(RestoreBuffer(copy));
  EXPECT_EQ(copy, plain);

  std::string original = TextLike(200000);
  std::string stream;
  ASSERT_TRUE(CompressStream(original.data(), original.size(), CompressBound(original.size()), stream));
  std::string damaged[] = {
      stream.substr(0, stream.size() / 2),  // cut short
      stream.substr(0, 3),                  // only the magic
      stream,
      stream,
  };
  damaged[2][stream.size() / 2] ^= 0x55;  // flipped bits inside a block
  damaged[3][3] = '0';                    // block size digit out of range
  for (std::string& d : damaged) {
    std::string before = d;
    EXPECT_FALSE(RestoreBuffer(d));
    EXPECT_EQ(d, before);
    std::string out;
    EXPECT_EQ(DecompressStream(d.data(), d.size(), 100, kDefaultRestoreLimit, out), RestoreResult::kCorrupt);
  }
}

TEST(CompressedFile, RestoreGrowsGeometricallyAndKeepsToTheLimit) {
  // 48 MB of zeros shrink to a few dozen bytes; growing the room by the
  // stream's length per attempt would take millions of attempts.
  const size_t kSize = 48u << 20;
  std::string zeros(kSize, '\0');
  std::string stream;
  ASSERT_TRUE(CompressStream(zeros.data(), zeros.size(), CompressBound(zeros.size()), stream));
  EXPECT_LT(stream.size(), 1000u);
  zeros.clear();
  zeros.shrink_to_fit();

  std::string buffer = stream;
  ASSERT_TRUE(RestoreBuffer(buffer));
  ASSERT_EQ(buffer.size(), kSize);
  EXPECT_EQ(buffer.find_first_not_of('\0'), std::string::npos);

  struct {
    size_t capacity;
    size_t limit;
    RestoreResult result;
  } cases[] = {
      {kSize, kSize, RestoreResult::kRestored},          // exact room, exact limit
      {kSize, kSize - 1, RestoreResult::kTooLarge},      // one byte over the limit
      {1, kSize, RestoreResult::kRestored},              // from one byte, growing up to the limit
      {1, 1 << 20, RestoreResult::kTooLarge},
      {kSize * 2, 1 << 20, RestoreResult::kTooLarge},    // room beyond the limit is cut to it
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(DecompressStream(stream.data(), stream.size(), c.capacity, c.limit, out), c.result)
        << c.capacity << " / " << c.limit;
    EXPECT_EQ(out.size(), c.result == RestoreResult::kRestored ? kSize : 0u);
  }
  buffer = stream;
  EXPECT_FALSE(RestoreBuffer(buffer, 0, 1 << 20));
  EXPECT_EQ(buffer, stream);
  EXPECT_TRUE(RestoreBuffer(buffer, kSize));
  EXPECT_EQ(buffer.size(), kSize);
}
TEST(CompressedFile, FirstRestoreRoomFitsStreamsWithoutRunsAtOnce) {
  for (size_t size : {1000u, 899981u, 899982u, 5000000u}) {
    std::string data = Random(size, (unsigned)size);
    std::string stream;
    ASSERT_TRUE(CompressStream(data.data(), data.size(), CompressBound(size), stream));
    size_t room = GuessRestoreCapacity(stream.data(), stream.size());
    EXPECT_GE(room, size) << size;
    EXPECT_LE(room, (size + 900000) * 3 / 2) << size;
  }
  std::string plain(200000, 'p');
  EXPECT_EQ(GuessRestoreCapacity(plain.data(), 99999), 999990u);
  EXPECT_EQ(GuessRestoreCapacity(plain.data(), 100000), 300000u);
}
}  // namespace
