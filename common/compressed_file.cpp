#include "common/compressed_file.h"

#include <windows.h>

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "app/log.h"
#include "common/files.h"

namespace {
// The library's one-call interfaces count in 32-bit unsigned ints.
constexpr size_t kMaxLibrarySize = 0xFFFFFFFFu;

// Resizes without throwing; false when memory runs short.
bool TryResize(std::string& s, size_t size) {
  try {
    s.resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}
}  // namespace

size_t CompressBound(size_t size) { return (size + 99) / 100 + size + 600; }

bool IsCompressedStream(const void* data, size_t size) {
  return size >= 3 && std::memcmp(data, "BZh", 3) == 0;
}

bool CompressStream(const void* data, size_t size, size_t maxStream, std::string& stream) {
  stream.clear();
  if (size > kMaxLibrarySize) return false;
  maxStream = std::min(maxStream, std::min(CompressBound(size), kMaxLibrarySize));
  if (!TryResize(stream, maxStream)) return false;
  unsigned int length = (unsigned int)maxStream;
  // The library takes non-const pointers but does not write the source.
  int r = BZ2_bzBuffToBuffCompress(maxStream ? &stream[0] : nullptr, &length,
                                   const_cast<char*>(static_cast<const char*>(data)), (unsigned int)size, 9, 0, 0);
  if (r != BZ_OK) {
    stream.clear();
    return false;
  }
  stream.resize(length);
  return true;
}

bool EncodeCompressed(const void* data, size_t size, std::string& out) {
  if (IsCompressedStream(data, size)) return CompressStream(data, size, CompressBound(size), out);
  // A stream is worth keeping only when at least one byte shorter.
  if (size > 1 && CompressStream(data, size, size - 1, out)) return true;
  try {
    out.assign(static_cast<const char*>(data), size);
  } catch (...) {
    return false;
  }
  return true;
}

uint32_t CompressFile(const wchar_t* source, const wchar_t* destination) {
  std::string content;
  bool read = false;
  try {
    read = ReadWholeFile(source, content);
  } catch (const std::bad_alloc&) {
    WIN32_FILE_ATTRIBUTE_DATA info = {};
    GetFileAttributesExW(source, GetFileExInfoStandard, &info);
    LogLine("Source buffer allocation error [%u bytes]\n", (unsigned)info.nFileSizeLow);
    return 0;
  }
  if (!read) {
    LogLineW(L"File open error - %s\n", source);
    return 0;
  }
  if (content.size() > kMaxLibrarySize) {
    LogLine("Source buffer allocation error [%u bytes]\n", (unsigned)content.size());
    return 0;
  }
  std::string out;
  if (!EncodeCompressed(content.data(), content.size(), out)) {
    LogLine("Destination buffer allocation error [%u bytes]\n", (unsigned)CompressBound(content.size()));
    return 0;
  }
  content.clear();
  content.shrink_to_fit();
  if (!ReplaceFileContent(destination, out.data(), out.size())) {
    LogLineW(L"File open error %s\n", destination);
    return 0;
  }
  return (uint32_t)out.size();
}

namespace {
// Counts the blocks of a stream: every block starts with the 48-bit mark
// 0x314159265359, at any bit position. Also gives the block-size digit.
size_t CountStreamBlocks(const void* data, size_t size, unsigned* level) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (!IsCompressedStream(data, size) || size <= 4 || p[3] < '1' || p[3] > '9') return 0;
  *level = (unsigned)(p[3] - '0');
  const uint64_t kMark = 0x314159265359ull, kMask = 0xFFFFFFFFFFFFull;
  // With bytes i-6 .. i in a window, a mark starting in byte i-6 lies at one of
  // eight bit shifts; byte i-3 is then always wholly inside it and takes one of
  // eight values. Testing that byte first keeps the scan near memory speed (a
  // whole stream is scanned before each restore).
  bool candidate[256] = {};
  for (int shift = 1; shift <= 8; ++shift) candidate[(kMark >> (24 - shift)) & 0xFF] = true;
  size_t blocks = 0;
  for (size_t i = 4 + 6; i < size; ++i) {
    if (!candidate[p[i - 3]]) continue;
    uint64_t window = 0;
    for (size_t k = i - 6; k <= i; ++k) window = (window << 8) | p[k];
    for (int shift = 8; shift > 0; --shift)
      if (((window >> shift) & kMask) == kMark) ++blocks;
  }
  return blocks;
}

// The most a stream can restore to: a block holds at most level x 100,000
// bytes after the first run-length step, which folds up to 255 equal bytes
// into 5. Known after one failed attempt, it lets a stream of long runs (a
// file of zeros) be restored with one more attempt instead of several.
size_t StreamOutputCeiling(const void* data, size_t size) {
  unsigned level = 0;
  size_t blocks = CountStreamBlocks(data, size, &level);
  size_t perBlock = (size_t)level * 100000 * 51;
  if (blocks == 0) return 0;
  return blocks > kMaxLibrarySize / perBlock ? kMaxLibrarySize : blocks * perBlock;
}
}  // namespace

size_t GuessRestoreCapacity(const void* data, size_t size) {
  // Each block but the last holds the block size's worth of bytes (more where
  // runs of equal bytes were folded), so the block count tells the output's
  // size closely; a restart would cost a whole decompression.
  unsigned level = 0;
  size_t blocks = CountStreamBlocks(data, size, &level);
  if (blocks > 0) {
    // Half a block size more per block covers the runs of zeros that programs
    // and data files hold (they grow such files by a third), so that those
    // too fit at the first attempt.
    size_t blockBytes = (size_t)level * 150000;
    return blocks > kMaxLibrarySize / blockBytes ? kMaxLibrarySize : blocks * blockBytes;
  }
  return size < 100000 ? size * 10 : size * 3;
}

RestoreResult DecompressStream(const void* data, size_t size, size_t capacity, size_t limit, std::string& out) {
  out.clear();
  if (size > kMaxLibrarySize) return RestoreResult::kCorrupt;
  limit = std::min(limit, kMaxLibrarySize);
  capacity = std::min(std::max<size_t>(capacity, 1), limit);
  size_t fallback = 0;  // smaller room to try when memory for a big step runs short
  bool ceilingTried = false;
  for (;;) {
    // One byte of room beyond the limit tells "exactly at the limit" from "over it".
    size_t room = capacity < limit ? capacity : (limit < kMaxLibrarySize ? limit + 1 : limit);
    // The last attempt's bytes are worthless: free them before asking for more,
    // so that growing never holds two buffers.
    std::string().swap(out);
    if (!TryResize(out, room)) {
      out.clear();
      out.shrink_to_fit();
      if (fallback == 0 || fallback >= capacity) return RestoreResult::kNoMemory;
      capacity = fallback;
      fallback = 0;
      continue;
    }
    unsigned int length = (unsigned int)room;
    int r = BZ2_bzBuffToBuffDecompress(&out[0], &length, const_cast<char*>(static_cast<const char*>(data)),
                                       (unsigned int)size, 0, 0);
    if (r == BZ_OK) {
      if (length > limit) break;
      out.resize(length);
      return RestoreResult::kRestored;
    }
    if (r != BZ_OUTBUFF_FULL) {
      out.clear();
      out.shrink_to_fit();
      return r == BZ_MEM_ERROR ? RestoreResult::kNoMemory : RestoreResult::kCorrupt;
    }
    if (capacity >= limit) break;
    if (!ceilingTried && capacity / 100 > size) {
      // The first miss of a stream that already restores to over a hundred
      // times its size (long runs): jump to what it can hold at most, unless
      // that is no bigger than the usual step.
      ceilingTried = true;
      size_t ceiling = std::min(StreamOutputCeiling(data, size), limit);
      if (ceiling > capacity * 4) {
        fallback = capacity > limit / 2 ? limit : capacity * 2;
        capacity = ceiling;
        continue;
      }
    }
    // Each attempt starts the stream over, so the room grows geometrically:
    // twice, which keeps all failed attempts within the last one's work and
    // the room within twice the output; four times once the room is over a
    // hundred times the stream (long runs, as in a file of zeros, where the
    // output is likely far larger still), with twice as the fall-back when
    // memory runs short.
    fallback = capacity > limit / 2 ? limit : capacity * 2;
    bool steep = capacity / 100 > size;
    capacity = steep ? (capacity > limit / 4 ? limit : capacity * 4) : fallback;
    if (!steep) fallback = 0;
  }
  out.clear();
  out.shrink_to_fit();
  return RestoreResult::kTooLarge;
}

bool RestoreBuffer(std::string& buffer, size_t expectedSize, size_t limit) {
  if (!IsCompressedStream(buffer.data(), buffer.size())) return true;
  // An exact expected size fits at the first attempt; a wrong one only costs retries.
  size_t capacity = expectedSize ? expectedSize : GuessRestoreCapacity(buffer.data(), buffer.size());
  std::string out;
  if (DecompressStream(buffer.data(), buffer.size(), capacity, limit, out) != RestoreResult::kRestored) return false;
  buffer.swap(out);
  return true;
}
