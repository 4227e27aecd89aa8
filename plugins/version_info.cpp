/*
 * Reads a file's version resource into a buffer of the size the system reports, hands it to
 * WalkVersionBlock with the wanted key, and copies the text and API versions found into whichever
 * outputs the caller passed.
 */
#include "plugins/version_info.h"

#include <windows.h>

#include <vector>

#include "plugins/version_block.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide strings");

bool ReadVersionStrings(const wchar_t* file, const wchar_t* wantedKey, WString* outText, uint32_t* outMinApi,
                        uint32_t* outMaxApi, int* outStatus) {
  if (!file) return false;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file, &ignored);
  if (size == 0) return false;
  std::vector<uint8_t> block(size);
  if (!GetFileVersionInfoW(file, 0, size, block.data())) return false;

  VersionBlockTexts texts;
  // The wide key is passed on as UTF-16, which the size check at the top relies on.
  if (!WalkVersionBlock(block.data(), block.size(), reinterpret_cast<const char16_t*>(wantedKey), texts))
    return false;  // no string table, or a damaged one
  if (texts.hasText) {
    if (outText) outText->Assign(reinterpret_cast<const wchar_t*>(texts.text.c_str()));
    if (outStatus) *outStatus = 0;
  }
  bool maxFound = outMaxApi && texts.hasMaxApi;
  if (maxFound) *outMaxApi = texts.maxApi;
  // With only an API version, the minimum takes the same value (APIVersion 5 alone gives minimum 5
  // and maximum 5), but only when outMaxApi was passed too.
  if (outMinApi) {
    if (texts.hasMinApi) *outMinApi = texts.minApi;
    else if (maxFound) *outMinApi = texts.maxApi;
  }
  return true;
}
