// ReadVersionStrings: the texts of a file's version resource, used by product
// discovery, the update manifest builder, the update check and the plug-in
// list. The walk over the block itself lives in plugins/version_block.h.
#pragma once
#include <cstdint>

#include "common/wstring.h"

// Reads `file`'s version information. In its first string table, the value of
// `wantedKey` goes to `outText` (characters below 32 dropped, "," turned into
// ".") and sets `outStatus` to 0; "APIVersion"/"API Version" to `outMaxApi`,
// "MinAPIVersion"/"Minimum API Version" to `outMinApi` (hexadecimal after "0x").
// An API version without a minimum also gives the minimum. Every output may be
// null; outputs whose entry is absent are left untouched. Returns false, with
// nothing touched, when the file has no readable version information; a
// damaged entry ends the reading, and what the entries before it gave is kept.
bool ReadVersionStrings(const wchar_t* file, const wchar_t* wantedKey, WString* outText, uint32_t* outMinApi,
                        uint32_t* outMaxApi, int* outStatus);
