#include "common/compressed_file.h"

#include <windows.h>

#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "app/log.h"
#include "common/files.h"
#include "common/handles.h"

namespace {
// The library's one-call interfaces count in 32-bit unsigned ints.
constexpr size_t kMaxLibrarySize = 0xFFFFFFFFu;

// Large blocks kept on a thread inside a CodecMemoryScope. Each block carries
// its size in a header, since the library's free function is not told it.
// No destructor: the toolchain's thread-local storage may be freed before a
// thread-local destructor runs at thread exit, so the scope's end is what
// lets the blocks go.
class BlockCache {
public:
  void* Take(size_t size) {
    for (size_t i = 0; i < count_; ++i) {
      if (slots_[i].size != size) continue;
      char* block = slots_[i].block;
      slots_[i] = slots_[--count_];
      held_ -= size;
      return block + kHeader;
    }
    if (size > SIZE_MAX - kHeader) return nullptr;
    char* block = static_cast<char*>(std::malloc(size + kHeader));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    return block + kHeader;
  }
  void Give(void* p) {
    if (!p) return;
    char* block = static_cast<char*>(p) - kHeader;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    // Small blocks are cheap to have again; a thread that switches between
    // compressing and restoring keeps what fits and lets the rest go.
    if (scopes_ == 0 || size < kSmallest || count_ == kSlots || held_ + size > kMostHeld) {
      std::free(block);
      return;
    }
    slots_[count_++] = {block, size};
    held_ += size;
  }
  void Release() {
    while (count_) std::free(slots_[--count_].block);
    held_ = 0;
  }
  unsigned scopes_ = 0;

private:
  static constexpr size_t kHeader = 16;  // keeps the blocks as aligned as malloc's
  static constexpr size_t kSmallest = 64 * 1024;
  static constexpr size_t kSlots = 8;
  static constexpr size_t kMostHeld = 12u << 20;
  struct Slot {
    char* block;
    size_t size;
  };
  Slot slots_[kSlots] = {};
  size_t count_ = 0, held_ = 0;
};

static_assert(std::is_trivially_destructible<BlockCache>::value, "thread-local, so never destroyed");
thread_local BlockCache tBlocks;

void* TakeBlock(size_t size) { return tBlocks.Take(size); }
void GiveBlock(void* p) { tBlocks.Give(p); }

void* LibraryAlloc(void*, int items, int size) {
  if (items < 0 || size < 0) return nullptr;
  return TakeBlock((size_t)items * (size_t)size);
}
void LibraryFree(void*, void* p) { GiveBlock(p); }

// Owners of the library's streams, ended when they go out of scope.
class Decompressor {
public:
  Decompressor() = default;
  ~Decompressor() { End(); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  // Starts (or starts over, for the next of concatenated streams).
  bool Start() {
    End();
    s_ = bz_stream();
    s_.bzalloc = LibraryAlloc;
    s_.bzfree = LibraryFree;
    open_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK;
    return open_;
  }
  bz_stream* get() { return &s_; }

private:
  void End() {
    if (open_) BZ2_bzDecompressEnd(&s_);
    open_ = false;
  }
  bz_stream s_ = bz_stream();
  bool open_ = false;
};

class Compressor {
public:
  Compressor() = default;
  ~Compressor() {
    if (open_) BZ2_bzCompressEnd(&s_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  // Block size 9 and the default work factor: the same bytes as `bzip2 -9`.
  bool Start() {
    s_.bzalloc = LibraryAlloc;
    s_.bzfree = LibraryFree;
    open_ = BZ2_bzCompressInit(&s_, 9, 0, 0) == BZ_OK;
    return open_;
  }
  bz_stream* get() { return &s_; }

private:
  bz_stream s_ = bz_stream();
  bool open_ = false;
};

// Chunks in which files are read and written: big enough that the library's
// own work dominates, small enough that several threads stay within memory.
constexpr size_t kFileChunk = 1 << 20;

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

ThreadBlock::ThreadBlock(size_t size) : p_(static_cast<char*>(TakeBlock(size))) {}

ThreadBlock::~ThreadBlock() { GiveBlock(p_); }

CodecMemoryScope::CodecMemoryScope() { ++tBlocks.scopes_; }

CodecMemoryScope::~CodecMemoryScope() {
  if (--tBlocks.scopes_ == 0) tBlocks.Release();
}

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
  // One byte of room beyond the limit tells "exactly at the limit" from "over it".
  size_t ceiling = limit < (size_t)-1 ? limit + 1 : limit;
  capacity = std::min(std::max<size_t>(capacity, 1), ceiling);
  if (!TryResize(out, capacity)) return RestoreResult::kNoMemory;
  Decompressor d;
  if (!d.Start()) {
    std::string().swap(out);
    return RestoreResult::kNoMemory;
  }
  const char* in = static_cast<const char*>(data);
  size_t inLeft = size, produced = 0;
  auto fail = [&](RestoreResult r) {
    std::string().swap(out);
    return r;
  };
  for (;;) {
    if (produced == out.size()) {
      if (out.size() >= ceiling) return fail(RestoreResult::kTooLarge);
      // Doubling keeps the copies of all growth steps within the output's size.
      size_t grown = out.size() > ceiling / 2 ? ceiling : out.size() * 2;
      if (!TryResize(out, grown)) return fail(RestoreResult::kNoMemory);
    }
    bz_stream* s = d.get();
    s->next_in = const_cast<char*>(in);
    s->avail_in = (unsigned)std::min<size_t>(inLeft, kMaxLibrarySize);
    s->next_out = &out[produced];
    s->avail_out = (unsigned)std::min<size_t>(out.size() - produced, kMaxLibrarySize);
    unsigned inBefore = s->avail_in, outBefore = s->avail_out;
    int r = BZ2_bzDecompress(s);
    in += inBefore - s->avail_in;
    inLeft -= inBefore - s->avail_in;
    produced += outBefore - s->avail_out;
    if (r == BZ_STREAM_END) {
      if (inLeft == 0) break;
      // Another stream may follow; anything else is not ours to drop.
      if (!IsCompressedStream(in, inLeft)) return fail(RestoreResult::kTrailing);
      if (!d.Start()) return fail(RestoreResult::kNoMemory);
      continue;
    }
    if (r != BZ_OK) return fail(r == BZ_MEM_ERROR ? RestoreResult::kNoMemory : RestoreResult::kCorrupt);
    // The input ran out inside a stream: it was cut short.
    if (inLeft == 0 && s->avail_out > 0) return fail(RestoreResult::kCorrupt);
  }
  if (produced > limit) return fail(RestoreResult::kTooLarge);
  out.resize(produced);
  return RestoreResult::kRestored;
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

namespace {
// Reads a file in chunks into a buffer of its own.
class ChunkReader {
public:
  bool Open(const wchar_t* path) {
    file_.reset(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                            nullptr));
    if (!file_) return false;
    return bool(buffer_);
  }
  bool Size(uint64_t* size) {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(file_.get(), &s)) return false;
    *size = (uint64_t)s.QuadPart;
    return true;
  }
  bool Rewind() {
    LARGE_INTEGER zero = {};
    return SetFilePointerEx(file_.get(), zero, nullptr, FILE_BEGIN) != FALSE;
  }
  // Appends up to a chunk's free room after `keep` bytes kept at the buffer's
  // start; `got` 0 at the end of the file. False on a read error.
  bool Read(size_t keep, size_t* got) {
    DWORD n = 0;
    if (!ReadFile(file_.get(), buffer_.get() + keep, (DWORD)(kFileChunk - keep), &n, nullptr)) return false;
    *got = n;
    return true;
  }
  char* data() { return buffer_.get(); }
  // Lets the file go, so that it can be replaced (it is opened sharing reads only).
  void Close() { file_.reset(); }

private:
  FileHandle file_;
  ThreadBlock buffer_{kFileChunk};
};

// Gives the stream the reader's next chunk once it has used the last one.
// False on a read error; `atEnd` set when the file has no more bytes.
bool Refill(ChunkReader& reader, bz_stream* s, bool* atEnd, std::atomic<uint64_t>* read) {
  if (s->avail_in != 0 || *atEnd) return true;
  size_t got = 0;
  if (!reader.Read(0, &got)) return false;
  *atEnd = got == 0;
  s->next_in = reader.data();
  s->avail_in = (unsigned)got;
  if (read) read->fetch_add(got);
  return true;
}

// Compresses the reader's whole file into `out`, starting with the `first`
// bytes already in the reader's buffer (the file's first chunk, or 0 after a
// rewind). With `maxOutput` set, gives up (returning false, `tooLong` set)
// once the stream would be longer.
bool CompressChunks(ChunkReader& reader, size_t first, ReplacementFile& out, uint64_t maxOutput, bool* tooLong,
                    std::atomic<uint64_t>* read) {
  *tooLong = false;
  Compressor c;
  ThreadBlock buffer(kFileChunk);
  if (!buffer || !c.Start()) return false;
  bz_stream* s = c.get();
  s->next_in = reader.data();
  s->avail_in = (unsigned)first;
  if (read) read->fetch_add(first);
  bool atEnd = false;
  for (;;) {
    if (!Refill(reader, s, &atEnd, read)) return false;
    s->next_out = buffer.get();
    s->avail_out = (unsigned)kFileChunk;
    int r = BZ2_bzCompress(s, atEnd ? BZ_FINISH : BZ_RUN);
    if (r != BZ_RUN_OK && r != BZ_FINISH_OK && r != BZ_STREAM_END) return false;
    size_t made = kFileChunk - s->avail_out;
    if (maxOutput != UINT64_MAX && out.Written() + made > maxOutput) {
      *tooLong = true;
      return false;
    }
    if (made && !out.Write(buffer.get(), made)) return false;
    if (r == BZ_STREAM_END) return true;
  }
}

bool CopyChunks(ChunkReader& reader, ReplacementFile& out) {
  for (;;) {
    size_t got = 0;
    if (!reader.Read(0, &got)) return false;
    if (got == 0) return true;
    if (!out.Write(reader.data(), got)) return false;
  }
}
}  // namespace

bool CompressFile(const wchar_t* source, const wchar_t* destination, CompressMode mode, uint64_t* written,
                  std::atomic<uint64_t>* read) {
  if (written) *written = 0;
  ChunkReader reader;
  uint64_t size = 0;
  if (!reader.Open(source) || !reader.Size(&size)) {
    LogLineW(L"File open error - %s\n", source);
    return false;
  }
  // Whether the data begins with "BZh": such data is always kept as a stream,
  // or every reader would take the stored bytes for one. The chunk read for it
  // is the compressor's first input, not read twice.
  size_t got = 0;
  if (!reader.Read(0, &got)) {
    LogLineW(L"File read error - %s\n", source);
    return false;
  }
  bool looksLikeStream = IsCompressedStream(reader.data(), got);
  ReplacementFile out;
  if (!out.Create(destination)) {
    LogLineW(L"File open error %s\n", destination);
    return false;
  }
  // A stream is worth keeping only when at least one byte shorter.
  bool store = mode == CompressMode::kStoreIfNotShorter && !looksLikeStream;
  uint64_t maxOutput = store ? (size > 0 ? size - 1 : 0) : UINT64_MAX;
  bool tooLong = false;
  bool ok = (!store || size > 1) && CompressChunks(reader, got, out, maxOutput, &tooLong, read);
  if (!ok && store && (tooLong || size <= 1)) {
    // Kept as it is: start the output over with the plain bytes.
    out.Discard();
    ok = reader.Rewind() && out.Create(destination) && CopyChunks(reader, out);
    if (ok && read && size <= 1) read->fetch_add(size);
  }
  if (!ok) {
    LogLineW(L"!!! \"%s\" could not be compressed to \"%s\"\n", source, destination);
    return false;
  }
  uint64_t bytes = out.Written();
  reader.Close();  // the source may be the destination
  if (!out.Commit()) {
    LogLineW(L"File write error %s\n", destination);
    return false;
  }
  if (written) *written = bytes;
  return true;
}

FileRestoreResult RestoreFile(const wchar_t* path, std::atomic<uint64_t>* read, uint64_t limit) {
  ChunkReader reader;
  if (!reader.Open(path)) {
    LogLineW(L"File open error - %s\n", path);
    return FileRestoreResult::kFailed;
  }
  size_t have = 0;  // bytes in the reader's buffer from its start
  if (!reader.Read(0, &have)) {
    LogLineW(L"File read error - %s\n", path);
    return FileRestoreResult::kFailed;
  }
  if (!IsCompressedStream(reader.data(), have)) return FileRestoreResult::kNotAStream;
  ReplacementFile out;
  if (!out.Create(path)) return FileRestoreResult::kFailed;
  ThreadBlock buffer(kFileChunk);
  Decompressor d;
  if (!buffer || !d.Start()) {
    LogLineW(L"!!! Not enough memory to restore \"%s\"\n", path);
    return FileRestoreResult::kFailed;
  }
  if (read) read->fetch_add(have);
  bz_stream* s = d.get();
  s->next_in = reader.data();
  s->avail_in = (unsigned)have;
  bool atEnd = have == 0;
  const wchar_t* problem = nullptr;
  for (;;) {
    if (!Refill(reader, s, &atEnd, read)) {
      problem = L"could not be read";
      break;
    }
    s->next_out = buffer.get();
    s->avail_out = (unsigned)kFileChunk;
    int r = BZ2_bzDecompress(s);
    size_t made = kFileChunk - s->avail_out;
    if (out.Written() + made > limit) {
      problem = L"restores to more than it may be";
      break;
    }
    if (made && !out.Write(buffer.get(), made)) {
      problem = L"could not be written";
      break;
    }
    if (r == BZ_STREAM_END) {
      // What follows must be another stream, or nothing: the next bytes (at
      // least three, to see "BZh") are gathered at the buffer's start.
      size_t left = s->avail_in;
      std::memmove(reader.data(), s->next_in, left);
      while (left < 3 && !atEnd) {
        size_t got = 0;
        if (!reader.Read(left, &got)) break;
        atEnd = got == 0;
        left += got;
        if (read) read->fetch_add(got);
      }
      if (left == 0 && atEnd) break;  // done: every stream restored
      if (!IsCompressedStream(reader.data(), left)) {
        problem = L"ends in bytes that are not a compressed stream";
        break;
      }
      if (!d.Start()) {
        problem = L"could not be restored (memory)";
        break;
      }
      s = d.get();
      s->next_in = reader.data();
      s->avail_in = (unsigned)left;
      continue;
    }
    if (r != BZ_OK) {
      problem = r == BZ_MEM_ERROR ? L"could not be restored (memory)" : L"is damaged";
      break;
    }
    if (atEnd && s->avail_in == 0 && s->avail_out > 0) {
      problem = L"is cut short";
      break;
    }
  }
  if (problem) {
    LogLineW(L"!!! \"%s\" %s; left as it was\n", path, problem);
    return FileRestoreResult::kFailed;
  }
  reader.Close();
  if (!out.Commit()) {
    LogLineW(L"File write error %s\n", path);
    return FileRestoreResult::kFailed;
  }
  return FileRestoreResult::kRestored;
}
