// The test browser's component library (built as xpcom.dll beside it): the
// browser's string functions that plug-ins bind by name, strict where the
// browsers were. The data handed out is never terminated (the bytes after
// it are not zero), and a container used before it is made or after it is
// finished is counted as a fault, as is one never finished.
#include <windows.h>

#include <cstdint>
#include <set>
#include <string>

#include "npplugin/xpcom.h"

namespace {

const uint32_t kLiveMark = 0x57524E47;
// Characters after each string's data, where a reader that trusts a
// terminator would run on.
const wchar_t kTrail[] = L"\x2603\x2603\x2603\x2603";

struct Text {
  std::wstring data;  // the text followed by kTrail
  uint32_t length = 0;
};

std::set<const void*> g_live;
long g_faults = 0;

Text* Live(const void* container) {
  auto* c = static_cast<const nsStringContainer*>(container);
  if (!c || !g_live.count(c) || c->d2 != kLiveMark) {
    ++g_faults;
    return nullptr;
  }
  return static_cast<Text*>(c->d1);
}

void Assign(Text* text, const wchar_t* data, uint32_t length) {
  text->data.assign(data, length);
  text->data += kTrail;
  text->length = length;
}

}  // namespace

extern "C" {

__declspec(dllexport) nsresult NS_StringContainerInit(nsStringContainer* container) {
  if (!container) {
    ++g_faults;
    return NS_ERROR_NULL_POINTER;
  }
  if (g_live.count(container)) ++g_faults;  // made twice without a finish
  auto* text = new Text;
  Assign(text, L"", 0);
  container->d1 = text;
  container->d2 = kLiveMark;
  container->d3 = 0;
  g_live.insert(container);
  return NS_OK;
}

__declspec(dllexport) void NS_StringContainerFinish(nsStringContainer* container) {
  Text* text = Live(container);
  if (!text) return;
  delete text;
  container->d1 = nullptr;
  container->d2 = 0;
  g_live.erase(container);
}

__declspec(dllexport) uint32_t NS_StringGetData(const nsAString* string, const PRUnichar** data, PRBool* terminated) {
  Text* text = Live(string);
  if (!data) ++g_faults;
  if (!text || !data) return 0;
  *data = text->data.c_str();
  if (terminated) *terminated = 0;
  return text->length;
}

__declspec(dllexport) nsresult NS_StringSetData(nsAString* string, const PRUnichar* data, uint32_t length) {
  Text* text = Live(string);
  if (!text) return NS_ERROR_FAILURE;
  if (!data && length) {
    ++g_faults;
    return NS_ERROR_NULL_POINTER;
  }
  if (length == UINT32_MAX) length = data ? uint32_t(wcslen(data)) : 0;
  Assign(text, data ? data : L"", length);
  return NS_OK;
}

__declspec(dllexport) nsresult NS_StringCopy(nsAString* destination, const nsAString* source) {
  Text* to = Live(destination);
  Text* from = Live(source);
  if (!to || !from) return NS_ERROR_FAILURE;
  std::wstring copy = from->data.substr(0, from->length);
  Assign(to, copy.c_str(), from->length);
  return NS_OK;
}

// For the browser's end-of-page check: containers never finished, and
// misuses counted so far.
__declspec(dllexport) void TestBrowserStringState(long* live, long* faults) {
  *live = long(g_live.size());
  *faults = g_faults;
}

}  // extern "C"
