/*
 * Implements the exported w5_STRING members over one malloc'ed wide buffer made by Duplicate. Null
 * and empty texts both leave Text null, and GetText and GetLength answer for that case. The
 * constructors and Copy set Text without freeing an old one, so they are for uninitialised memory
 * only, while AssignW, Append and Destruct free the block they replace.
 */
#include "plugins/api/w5_string.h"

#include <cstdlib>
#include <cwchar>

#include "common/wstring.h"

namespace {
// Null comes back for null or empty input and also when malloc fails, so a failed copy reads as
// the empty string.
wchar_t* Duplicate(const wchar_t* text) {
  if (!text || !*text) return nullptr;
  size_t n = wcslen(text) + 1;
  auto* copy = static_cast<wchar_t*>(malloc(n * sizeof(wchar_t)));
  if (copy) wmemcpy(copy, text, n);
  return copy;
}
}  // namespace

extern "C" {

w5_STRING* W5_THISCALL w5str_Construct(w5_STRING* self) {
  self->Text = nullptr;
  return self;
}

w5_STRING* W5_THISCALL w5str_ConstructW(w5_STRING* self, const wchar_t* text) {
  self->Text = Duplicate(text);
  return self;
}

w5_STRING* W5_THISCALL w5str_ConstructA(w5_STRING* self, const char* text) {
  // A null ANSI pointer is widened as "", which Duplicate then turns into no text.
  std::wstring wide = AnsiToWide(std::string(text ? text : ""));
  self->Text = Duplicate(wide.c_str());
  return self;
}

w5_STRING* W5_THISCALL w5str_Copy(w5_STRING* self, const w5_STRING* other) {
  self->Text = Duplicate(other ? other->Text : nullptr);
  return self;
}

void W5_THISCALL w5str_Destruct(w5_STRING* self) {
  free(self->Text);
  self->Text = nullptr;
}

w5_STRING* W5_THISCALL w5str_AssignW(w5_STRING* self, const wchar_t* text) {
  // Copy first: `text` may point into our own block.
  wchar_t* copy = Duplicate(text);
  free(self->Text);
  self->Text = copy;
  return self;
}

w5_STRING* W5_THISCALL w5str_Assign(w5_STRING* self, const w5_STRING* other) {
  // Self-assignment would work anyway, because AssignW copies before freeing; the check only
  // spares the allocation.
  return other == self ? self : w5str_AssignW(self, other ? other->Text : nullptr);
}

w5_STRING* W5_THISCALL w5str_Append(w5_STRING* self, const wchar_t* text) {
  if (!text || !*text) return self;
  size_t have = self->Text ? wcslen(self->Text) : 0, add = wcslen(text);
  auto* joined = static_cast<wchar_t*>(malloc((have + add + 1) * sizeof(wchar_t)));
  // When memory runs out the string keeps its old text, and the caller cannot tell.
  if (!joined) return self;
  if (have) wmemcpy(joined, self->Text, have);
  wmemcpy(joined + have, text, add + 1);
  free(self->Text);
  self->Text = joined;
  return self;
}

// Counts wide characters, not bytes: L"abc" gives 3.
int32_t W5_THISCALL w5str_GetLength(const w5_STRING* self) { return self->Text ? int32_t(wcslen(self->Text)) : 0; }

const wchar_t* W5_THISCALL w5str_GetText(const w5_STRING* self) { return self->Text ? self->Text : L""; }

}  // extern "C"
