/*
 * Decides whether a byte buffer is a complete Windows executable for the machine type of the
 * running process, by walking its PE headers. ReadAt guards every read against the buffer's end,
 * and OwnMachine reads the machine type from the running module's own header.
 */
#include "update/program_image.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {
template <typename T>
bool ReadAt(const std::string& image, uint64_t offset, T* out) {
  // The offset is compared first so that size minus offset cannot wrap: with size 100, offset 98
  // and a 4-byte T, 2 < 4 gives false.
  if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
  memcpy(out, image.data() + offset, sizeof(T));
  return true;
}

WORD OwnMachine() {
  const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return nt->FileHeader.Machine;
}
}  // namespace

bool IsWholeProgramForThisMachine(const std::string& image) {
  IMAGE_DOS_HEADER dos;
  // A negative e_lfanew is refused before it is widened to an unsigned offset.
  if (!ReadAt(image, 0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return false;
  uint64_t nt = (uint64_t)dos.e_lfanew;
  DWORD signature = 0;
  IMAGE_FILE_HEADER file;
  if (!ReadAt(image, nt, &signature) || signature != IMAGE_NT_SIGNATURE || !ReadAt(image, nt + 4, &file)) return false;
  if (file.Machine != OwnMachine() || !(file.Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE) ||
      (file.Characteristics & IMAGE_FILE_DLL) || file.NumberOfSections == 0)
    return false;
  // The optional header follows the 4-byte signature and the 20-byte file header, at nt + 24.
  uint64_t optional = nt + 4 + sizeof file;
  WORD magic = 0;
  if (!ReadAt(image, optional, &magic)) return false;
  // The certificate table is the one directory given as a file offset.
  IMAGE_DATA_DIRECTORY security = {};
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    IMAGE_OPTIONAL_HEADER32 h;
    // The declared size must cover the whole structure, so the data directory read lies inside the
    // header.
    if (file.SizeOfOptionalHeader < sizeof h || !ReadAt(image, optional, &h)) return false;
    security = h.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY];
  } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    IMAGE_OPTIONAL_HEADER64 h;
    if (file.SizeOfOptionalHeader < sizeof h || !ReadAt(image, optional, &h)) return false;
    security = h.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY];
  } else {
    return false;
  }
  uint64_t sections = optional + file.SizeOfOptionalHeader;
  for (WORD i = 0; i < file.NumberOfSections; ++i) {
    IMAGE_SECTION_HEADER s;
    if (!ReadAt(image, sections + i * (uint64_t)sizeof s, &s)) return false;
    // Sections with no raw data occupy no file bytes and are skipped.
    if (s.SizeOfRawData && (uint64_t)s.PointerToRawData + s.SizeOfRawData > image.size()) return false;
  }
  if (security.Size && (uint64_t)security.VirtualAddress + security.Size > image.size()) return false;
  // A symbol table, when there is one, and its string table end the file.
  if (file.PointerToSymbolTable) {
    // The string table follows the 18-byte symbols, and its first DWORD is its size: 10 symbols at
    // 1000 put it at 1180.
    uint64_t strings = file.PointerToSymbolTable + (uint64_t)file.NumberOfSymbols * IMAGE_SIZEOF_SYMBOL;
    DWORD stringsSize = 0;
    if (!ReadAt(image, strings, &stringsSize) || strings + stringsSize > image.size()) return false;
  }
  return true;
}
