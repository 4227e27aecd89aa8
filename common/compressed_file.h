// The per-file compressed format of update sites and of the folder commands:
// a file is either one bzip2 stream (block size 9) or its own bytes, stored.
// Readers tell them apart by a leading "BZh". A stream may be several bzip2
// streams one after another, as `bzip2 -d` reads them. Files are compressed
// and restored in chunks, so their size does not matter and memory stays at a
// few buffers; buffers in memory (manifests) are restored whole. Every
// function here is safe on worker threads (the file functions write log
// lines, which the log appends whole).
#pragma once
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <string>

// Largest output a restore produces unless told otherwise: a small damaged or
// hostile stream must not claim all of memory.
constexpr size_t kDefaultRestoreLimit = size_t(1) << 30;

// Room the compressor may need for `size` bytes: ceil(size / 100) + size + 600.
size_t CompressBound(size_t size);

// Compresses into one bzip2 stream of at most `maxStream` bytes. False when
// the stream would be longer, the library fails or memory runs short.
bool CompressStream(const void* data, size_t size, size_t maxStream, std::string& stream);

// How a file is compressed.
enum class CompressMode {
  kStoreIfNotShorter,  // the site format: the stream only when shorter (or the data begins with "BZh")
  kAlwaysStream,       // the compress command: every file becomes a stream
};

// Writes the source's content in the format to the destination (they may be
// the same path), reading and writing in chunks; the output is the same as
// `bzip2 -9`'s. The destination is replaced through a temporary file and keeps
// its attributes, so a failure leaves it as it was. `written` (may be null)
// receives the bytes written; `read` (may be null) is raised by the source
// bytes consumed as the work goes on, for progress. False, with a log line
// naming the file, when it could not be done.
bool CompressFile(const wchar_t* source, const wchar_t* destination, CompressMode mode, uint64_t* written,
                  std::atomic<uint64_t>* read = nullptr);

// While one lives on a thread, the codec's large blocks (its work arrays and
// the chunk buffers, about 10 MB) and other ThreadBlocks stay with that thread
// from one file to the next instead of going back to the system after each:
// under Wine every large allocation is a fresh mapping whose pages all fault
// in again, which a folder of many files paid per file. For threads that
// handle many files; the blocks are released when the last scope on the
// thread ends.
class CodecMemoryScope {
public:
  CodecMemoryScope();
  ~CodecMemoryScope();
  CodecMemoryScope(const CodecMemoryScope&) = delete;
  CodecMemoryScope& operator=(const CodecMemoryScope&) = delete;
};

// A chunk buffer from the thread's kept blocks (see CodecMemoryScope); null
// when memory runs short.
class ThreadBlock {
public:
  explicit ThreadBlock(size_t size);
  ~ThreadBlock();
  ThreadBlock(const ThreadBlock&) = delete;
  ThreadBlock& operator=(const ThreadBlock&) = delete;
  char* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

private:
  char* p_;
};

enum class FileRestoreResult {
  kRestored,      // the file now holds the restored bytes
  kNotAStream,    // no "BZh" at its start: left alone
  kFailed,        // damaged, cut short, trailing bytes that are no stream, or not writable: left as it was (logged)
};

// Restores a file in the format in place, in chunks, every concatenated stream
// of it. Bytes after the last stream that are not a stream leave the file
// untouched (logged): restoring without them would lose data. `read` as for
// CompressFile. A file that would restore to more than `limit` bytes is
// left as it was too.
FileRestoreResult RestoreFile(const wchar_t* path, std::atomic<uint64_t>* read = nullptr, uint64_t limit = UINT64_MAX);

enum class RestoreResult {
  kRestored,  // `out` holds the decompressed bytes
  kCorrupt,   // not a bzip2 stream, damaged or cut short
  kTooLarge,  // the output would exceed the limit
  kNoMemory,  // the output buffer could not be had
  kTrailing,  // a complete stream followed by bytes that are not one
};

// Decompresses a buffer of one or more concatenated bzip2 streams with the
// library's streaming functions. Starts with `capacity` bytes of output room
// (at least 1) and grows it geometrically while the output does not fit, never
// starting over, so the work stays proportional to the output. Never produces
// more than `limit` bytes.
RestoreResult DecompressStream(const void* data, size_t size, size_t capacity, size_t limit, std::string& out);

// First output room when the original size is not known: the stream's blocks
// times one and a half block sizes (enough for data without long runs of equal
// bytes, and for the runs of zeros of programs); 10 times the stream below
// 100,000 bytes, else 3 times, when no block is seen.
size_t GuessRestoreCapacity(const void* data, size_t size);

// Restores a buffer in the format, in place: a buffer beginning with "BZh" is
// replaced by its decompressed bytes, any other is left as it is. Give the
// original size as `expectedSize` when it is known (the manifest's size): the
// first attempt then fits exactly. False when the stream is corrupt, larger
// than `limit` or memory runs short; the buffer is then unchanged.
bool RestoreBuffer(std::string& buffer, size_t expectedSize = 0, size_t limit = kDefaultRestoreLimit);
bool IsCompressedStream(const void* data, size_t size);
