// The per-file compressed format of update sites and of the folder commands:
// a file is either one bzip2 stream (block size 9) or its own bytes, stored.
// Readers tell them apart by a leading "BZh". Sizes are 32-bit; a file is held
// whole in memory. Every function here is safe on worker threads (CompressFile
// writes log lines, which the log appends whole).
#pragma once
#include <cstddef>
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

// Encodes a file's content in the format: the stream when it is shorter than
// the data, else the data unchanged. Data beginning with "BZh" is always kept
// as a stream, or every reader would take the stored bytes for one. False
// only when that stream cannot be made (memory).
bool EncodeCompressed(const void* data, size_t size, std::string& out);

// Writes the source's content in the format to the destination (they may be
// the same path). The source is read whole first, and the destination is
// replaced through a temporary file, so a failure leaves it as it was.
// Returns the bytes written, 0 when nothing could be written (or the file is empty).
uint32_t CompressFile(const wchar_t* source, const wchar_t* destination);

enum class RestoreResult {
  kRestored,  // `out` holds the decompressed bytes
  kCorrupt,   // not a bzip2 stream, damaged or cut short
  kTooLarge,  // the output would exceed the limit
  kNoMemory,  // the output buffer could not be had
};

// Decompresses one bzip2 stream with the library's one-call function. Starts
// with `capacity` bytes of output room (at least 1) and grows it geometrically
// (twice; four times while the room exceeds a hundred times the stream) while the output does not fit, so
// the work stays proportional to the output even for streams that shrank a
// thousandfold. Never produces more than `limit` bytes.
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
