/*
 * Binds the browser's string functions once, on first use, from its already loaded component
 * library, and wraps them. The wrappers read and write strings the browser passes in, and
 * BrowserString is a container of the plug-in's own. BrowserString is initialised on construction
 * and finished on destruction only when initialisation succeeded. Everything returns false when
 * any of the five functions is missing.
 */
#include "npplugin/browser_strings.h"

namespace {

struct StringFunctions {
  NS_StringContainerInitFunc init = nullptr;
  NS_StringContainerFinishFunc finish = nullptr;
  NS_StringGetDataFunc getData = nullptr;
  NS_StringSetDataFunc setData = nullptr;
  NS_StringCopyFunc copy = nullptr;
  bool complete() const { return init && finish && getData && setData && copy; }
};

template <typename Function>
Function Export(HMODULE module, const char* name) {
  // GetProcAddress's result reaches the specific function type by way of a generic function
  // pointer. A missing export gives null, which complete() then reports.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Looked up once; a browser without the library gets no second try, as it
// cannot gain one while running.
const StringFunctions& Functions() {
  static const StringFunctions functions = [] {
    StringFunctions f;
    // GetModuleHandleW only finds a library already loaded in the process; it never loads one.
    HMODULE module = GetModuleHandleW(kComponentLibrary);
    if (!module) return f;
    f.init = Export<NS_StringContainerInitFunc>(module, "NS_StringContainerInit");
    f.finish = Export<NS_StringContainerFinishFunc>(module, "NS_StringContainerFinish");
    f.getData = Export<NS_StringGetDataFunc>(module, "NS_StringGetData");
    f.setData = Export<NS_StringSetDataFunc>(module, "NS_StringSetData");
    f.copy = Export<NS_StringCopyFunc>(module, "NS_StringCopy");
    return f;
  }();
  return functions;
}

}  // namespace

bool BrowserStringsAvailable() { return Functions().complete(); }

bool ReadBrowserString(const nsAString* text, std::wstring* out) {
  if (!text || !BrowserStringsAvailable()) return false;
  const PRUnichar* data = nullptr;
  uint32_t length = Functions().getData(text, &data, nullptr);
  // A nonzero length with no data is refused, while a zero length with null data reads as an empty
  // string.
  if (length && !data) return false;
  // The data need not end in a terminator: take exactly its length.
  out->assign(data ? data : L"", length);
  return true;
}

bool WriteBrowserString(nsAString* text, const std::wstring& value) {
  if (!text || !BrowserStringsAvailable()) return false;
  return Functions().setData(text, value.data(), uint32_t(value.size())) == NS_OK;
}

BrowserString::BrowserString() {
  // Only a container whose init succeeded is finished by the destructor or used by the copy, read
  // and write methods.
  valid_ = BrowserStringsAvailable() && Functions().init(&container_) == NS_OK;
}

BrowserString::~BrowserString() {
  if (valid_) Functions().finish(&container_);
}

bool BrowserString::CopyFrom(const nsAString* source) {
  return valid_ && source && Functions().copy(get(), source) == NS_OK;
}

bool BrowserString::CopyTo(nsAString* destination) const {
  return valid_ && destination && Functions().copy(destination, get()) == NS_OK;
}
