// w5_STRING, the platform's string class that tessary exports: one owned,
// zero-terminated wide text or none. Its members use the platform compiler's
// convention for non-virtual members (thiscall: object pointer in ECX).
#pragma once
#include <cstdint>

struct w5_STRING {
  wchar_t* Text;  // malloc'ed by us; none for the empty string
};

#define W5_THISCALL __attribute__((thiscall))
extern "C" {
w5_STRING* W5_THISCALL w5str_Construct(w5_STRING* self);
w5_STRING* W5_THISCALL w5str_ConstructW(w5_STRING* self, const wchar_t* text);
w5_STRING* W5_THISCALL w5str_ConstructA(w5_STRING* self, const char* text);  // from the ANSI code page
w5_STRING* W5_THISCALL w5str_Copy(w5_STRING* self, const w5_STRING* other);
void W5_THISCALL w5str_Destruct(w5_STRING* self);
w5_STRING* W5_THISCALL w5str_AssignW(w5_STRING* self, const wchar_t* text);
w5_STRING* W5_THISCALL w5str_Assign(w5_STRING* self, const w5_STRING* other);
w5_STRING* W5_THISCALL w5str_Append(w5_STRING* self, const wchar_t* text);
int32_t W5_THISCALL w5str_GetLength(const w5_STRING* self);
const wchar_t* W5_THISCALL w5str_GetText(const w5_STRING* self);  // "" for none
}
