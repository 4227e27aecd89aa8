// CRC-32 with the processor's carry-less multiply (PCLMULQDQ): the data is
// folded 64 bytes at a time into four 128-bit remainders, which are folded
// into one and reduced to 32 bits. Pure code, free of Win32 calls.
#pragma once
#include <cstddef>
#include <cstdint>

// Whether this processor has the instructions (carry-less multiply and SSE4.1).
bool CpuHasCarrylessMultiply();

// Continues the raw (complemented) CRC state over `length` bytes, which must
// be at least 64 and a multiple of 16. Call only when CpuHasCarrylessMultiply.
uint32_t Crc32FoldCarryless(uint32_t state, const uint8_t* data, size_t length);
