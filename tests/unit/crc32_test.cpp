/*
 * Checks the table-driven CRC-32 against standard check values and against Crc32Bytewise. It
 * checks Crc32Update, the carry-less path where available, against the slicing tables alone. It
 * also checks file checksums and VerifyFile. Each test gets a table freshly built by the fixture's
 * SetUp.
 */
#include "common/crc32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace {
struct CrcTest : ::testing::Test {
  void SetUp() override { Crc32Table(&table); }
  CrcTable table;
};

TEST_F(CrcTest, KnownValues) {
  // With no data the start and final inversions cancel, so empty input gives 0.
  EXPECT_EQ(Crc32(table, "", 0), 0u);
  EXPECT_EQ(Crc32(table, "abc", 3), 0x352441C2u);
  EXPECT_EQ(Crc32(table, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(table.slice[0][1], 0x77073096u);  // the standard table
}

TEST_F(CrcTest, SlicedFormAgreesWithByteLoopAtEveryLengthAndAlignment) {
  std::vector<unsigned char> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (unsigned char)(i * 131 + 7);
  // Offsets 0 to 3 cover every 4-byte alignment. Lengths stepping by 7 (0, 7, 14, 21, ...) reach
  // every remainder mod 8 as they grow.
  for (size_t offset = 0; offset < 4; ++offset)
    for (size_t length = 0; length + offset <= data.size(); length += 7)
      ASSERT_EQ(Crc32(table, data.data() + offset, length), Crc32Bytewise(table, data.data() + offset, length))
          << offset << " " << length;
  // Chunked updates give the whole-buffer value.
  uint32_t c = Crc32Update(table, 0, data.data(), 100);
  // Passing the first call's result back as the start continues the same CRC, because the value is
  // inverted on entry and again on exit.
  c = Crc32Update(table, c, data.data() + 100, 200);
  EXPECT_EQ(c, Crc32(table, data.data(), 300));
}

// The carry-less multiply form (where the processor has it) against the
// tables alone and the byte loop: every length from 0 to 1,100 bytes (the
// folds of 64 and 16 bytes and every tail), every alignment, any start value.
TEST_F(CrcTest, CarrylessFormAgreesWithTheTablesAtEveryLengthAndAlignment) {
  std::vector<unsigned char> data(1200);
  uint32_t seed = 12345;
  for (auto& b : data) b = (unsigned char)((seed = seed * 1103515245u + 12345u) >> 16);
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t length = 0; length + offset <= 1100; ++length) {
      // A different start value for each length, so nonzero starts are exercised too.
      uint32_t start = (uint32_t)(length * 2654435761u);
      uint32_t tables = Crc32UpdateSlicing(table, start, data.data() + offset, length);
      ASSERT_EQ(Crc32Update(table, start, data.data() + offset, length), tables) << offset << " " << length;
      // Every 97th length is also checked against a reflected byte loop written out here: invert
      // the start, fold each byte through slice[0], and invert at the end.
      if (length % 97 == 0) {
        uint32_t bytes = ~start;
        for (size_t i = 0; i < length; ++i) bytes = (bytes >> 8) ^ table.slice[0][(bytes ^ data[offset + i]) & 0xFF];
        ASSERT_EQ(~bytes, tables) << offset << " " << length;
      }
    }
}

TEST_F(CrcTest, FilesAcrossChunkBoundariesAndVerify) {
  ScratchFolder dir;
  // Just over two read chunks, so the chunked read is exercised.
  std::string content((2 << 20) + 123, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = (char)(i * 2654435761u >> 24);
  std::wstring path = dir.Write(L"big.bin", content);
  uint32_t expected = Crc32(table, content.data(), content.size());
  uint32_t crc = 0;
  ASSERT_TRUE(FileCrc32(table, path.c_str(), &crc));
  EXPECT_EQ(crc, expected);

  bool opened = false;
  // opened reports whether the file could be opened; for a missing file it comes back false.
  EXPECT_TRUE(VerifyFile(path.c_str(), content.size(), expected, &opened));
  EXPECT_TRUE(opened);
  EXPECT_FALSE(VerifyFile(path.c_str(), content.size() - 1, expected, &opened));  // size first
  EXPECT_FALSE(VerifyFile(path.c_str(), content.size(), expected ^ 1, &opened));
  EXPECT_FALSE(VerifyFile(dir.Path(L"missing.bin").c_str(), 0, 0, &opened));
  EXPECT_FALSE(opened);
  EXPECT_FALSE(FileCrc32(table, dir.Path(L"missing.bin").c_str(), &crc));

  // An empty file verifies against size 0 and CRC 0, the value Crc32 gives for no bytes.
  std::wstring empty = dir.Write(L"empty.bin", "");
  EXPECT_TRUE(VerifyFile(empty.c_str(), 0, 0));
}
}  // namespace
