// CRC-32 as in ZIP and PNG (reflected 0x04C11DB7, start 0xFFFFFFFF, final
// complement); in manifests it is written as eight lower-case hex digits.
#pragma once
#include <functional>
#include <cstddef>
#include <cstdint>

// Tables for slicing-by-16: slice[0] is the classic byte table, slice[k] the
// table for a byte k positions further back in a 16-byte block.
struct CrcTable {
  uint32_t slice[16][256];
};

// Fills the table; the caller owns it.
void Crc32Table(CrcTable* table);
// One filled table for every caller and thread.
const CrcTable& SharedCrcTable();
// CRC-32 of a buffer; an empty buffer gives 0.
uint32_t Crc32(const CrcTable& table, const void* data, size_t length);
// CRC-32 continued from an earlier value (the complemented running state),
// for reading files in chunks: pass 0 for the first chunk. Uses the
// processor's carry-less multiply where it has one, else the tables.
uint32_t Crc32Update(const CrcTable& table, uint32_t crc, const void* data, size_t length);
// The same with the tables only (slicing-by-16): the fallback, and the
// reference the faster form is held to.
uint32_t Crc32UpdateSlicing(const CrcTable& table, uint32_t crc, const void* data, size_t length);
// The plain byte-at-a-time loop: the reference the faster form is held to.
uint32_t Crc32Bytewise(const CrcTable& table, const void* data, size_t length);

// CRC-32 of a whole file, read in chunks so memory does not grow with the file.
// False when the file cannot be opened or read.
bool FileCrc32(const CrcTable& table, const wchar_t* path, uint32_t* crc);
// CRC-32 of the rest of an open file (a HANDLE opened for reading), read in
// chunks from where it stands. False when it cannot be read.
bool OpenFileCrc32(void* file, uint32_t* crc);
// The same, with each chunk also handed to `also` (another digest made in the
// same pass); false when `also` refuses one.
bool OpenFileCrc32(void* file, uint32_t* crc, const std::function<bool(const uint8_t*, size_t)>& also);
// True only when the file's length is `size` and its CRC-32 is `crc`; the
// length is checked first. `opened`, when given, tells whether the file opened.
bool VerifyFile(const wchar_t* path, uint64_t size, uint32_t crc, bool* opened = nullptr);
