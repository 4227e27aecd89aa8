// A small, strict NPAPI browser for the plug-in's end-to-end tests. It finds
// the plug-in for "application/x-vx" the way browsers do (the MozillaPlugins
// registry entries, then the library's version resource), plays a page file
// (docs/test-browser.md) and writes what it saw, one line per event, to a
// report file. It gives the plug-in the page's DOM (the element and its
// document as component objects) and the component library's strings, and
// calls the plug-in's scriptable object as page scripts did. Anything the
// plug-in does that a browser would not accept (memory it did not allocate,
// bad strings, calls of functions or slots the browser does not offer,
// references not given back or given back twice, a window procedure not
// given back) is a "FAIL" line and a non-zero exit code.
#include <windows.h>
// After windows.h, which it builds on.
#include <GL/gl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "npplugin/npapi.h"
#include "npplugin/xpcom.h"

namespace {

// An export by name, as the function type it has.
template <typename Function>
Function Entry(HMODULE module, const char* name) {
  // Casting through a plain function pointer first turns the FARPROC into whatever function type
  // the caller names. A missing export gives null, and every caller tests for that before making a
  // call.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The registry search, the version-resource check and newp all use this one type. newp gets a
// writable copy of it.
const char kMimeType[] = "application/x-vx";
// The key is read under HKEY_LOCAL_MACHINE, and each subkey under it is one registered plug-in.
const wchar_t kPluginsKey[] = L"SOFTWARE\\MozillaPlugins";
// RegisterClasses registers both classes. The host class is the top-level page window, and each
// embed makes one child window of the instance class.
const wchar_t kHostClass[] = L"TestBrowserWindow";
const wchar_t kInstanceClass[] = L"TestBrowserPluginHost";
// {FE70364F-532B-41FE-96ED-4429A2676BC8}
const GUID kExpectedScriptableIid = {0xFE70364F, 0x532B, 0x41FE, {0x96, 0xED, 0x44, 0x29, 0xA2, 0x67, 0x6B, 0xC8}};
// How long a "viewer-size" line waits for the plug-in to get there.
const DWORD kSettleLimitMs = 20000;

// The report stays null until wmain opens it, and until then Report drops its lines. Each line is
// flushed at once, so a crash in the plug-in still leaves every earlier line on disk.
FILE* g_report = nullptr;
// Every Fail adds one here. wmain turns a non-zero count into exit code 3, but only when no other
// exit code was chosen.
int g_failures = 0;

void Report(const std::string& line) {
  if (g_report) {
    std::fprintf(g_report, "%s\n", line.c_str());
    std::fflush(g_report);
  }
}

// A failure is recorded and the page keeps running, so one run can report several failures.
void Fail(const std::string& why) {
  ++g_failures;
  Report("FAIL " + why);
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 128 ? char(c) : '?';
  return out;
}

// The text is widened byte by byte, so only ASCII text keeps its meaning. That is enough for
// kMimeType.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The first call only measures and the second fills the buffer of that size. Empty input gives an
// empty result.
std::string Utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// The same measure-then-fill pattern converts in the other direction, for page text handed to the
// plug-in.
std::wstring FromUtf8(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n);
  return out;
}

// ---- The component library's strings, as the browser uses them ----

struct StringFunctions {
  // These are the four string exports the browser itself calls, the same ones plug-ins bind. state
  // is the test-only export that reports containers still live and misuses counted.
  NS_StringContainerInitFunc init = nullptr;
  NS_StringContainerFinishFunc finish = nullptr;
  NS_StringGetDataFunc getData = nullptr;
  NS_StringSetDataFunc setData = nullptr;
  void (*state)(long* live, long* faults) = nullptr;
} g_strings;

// The component library is loaded from the executable's own directory, never through the search
// path. All five exports must be present, or wmain exits with 2.
bool LoadComponentLibrary() {
  wchar_t exe[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring path(exe, n);
  // The path is cut after the last backslash and the library name is appended. With no backslash
  // at all, npos + 1 wraps to 0 and only the bare name is left.
  path = path.substr(0, path.find_last_of(L'\\') + 1) + kComponentLibrary;
  HMODULE library = LoadLibraryW(path.c_str());  // kept for the whole run, as a browser's is
  if (!library) return false;
  g_strings.init = Entry<NS_StringContainerInitFunc>(library, "NS_StringContainerInit");
  g_strings.finish = Entry<NS_StringContainerFinishFunc>(library, "NS_StringContainerFinish");
  g_strings.getData = Entry<NS_StringGetDataFunc>(library, "NS_StringGetData");
  g_strings.setData = Entry<NS_StringSetDataFunc>(library, "NS_StringSetData");
  g_strings.state = Entry<void (*)(long*, long*)>(library, "TestBrowserStringState");
  return g_strings.init && g_strings.finish && g_strings.getData && g_strings.setData && g_strings.state;
}

// No terminated flag is asked for, because the data handed out has no terminator and only the
// returned length marks its end. A container that is not live gives null data, and the result is
// then empty.
std::wstring ReadString(const nsAString* text) {
  const PRUnichar* data = nullptr;
  uint32_t length = g_strings.getData(text, &data, nullptr);
  return data ? std::wstring(data, length) : std::wstring();
}

// A browser string of the browser's own, for a call's argument or result.
class PageString {
 public:
  // The text is set with its explicit size, so the wide string does not need to be terminated for
  // the call.
  explicit PageString(const std::wstring& text = L"") {
    g_strings.init(&container_);
    g_strings.setData(get(), text.data(), uint32_t(text.size()));
  }
  // Finishing every container that was made keeps the live-string count at zero for Shutdown's
  // check.
  ~PageString() { g_strings.finish(&container_); }
  // A copy would finish the same container twice, and the component library counts that as a
  // fault.
  PageString(const PageString&) = delete;
  PageString& operator=(const PageString&) = delete;
  nsAString* get() { return AsString(&container_); }
  std::wstring text() { return ReadString(get()); }

 private:
  // The container is zeroed before init, as a stack or member object given to init would be.
  nsStringContainer container_ = {};
};

// ---- The browser's functions as the plug-in sees them ----

// ---- The page's DOM as component objects ----

// An element or the document: a component object with a table of slots in
// which only the slots the browser implements answer; any other slot fails
// the run. Each starts with the browser's own reference, and must be back
// at it when the plug-in is done.
struct DomObject {
  // The table must stay the first member. The object's own address is handed to the plug-in as a
  // component pointer, whose first word is read as its slot table, and every slot receives that
  // address back as self.
  void* const* table;
  std::string what;
  // The count starts at one, the browser's own reference. Every reference the plug-in takes must
  // be given back before the run ends.
  long references = 1;
  // Keys are stored in lower case, and lookups lower-case the asked name as well, so attribute
  // names match without regard to case.
  std::map<std::string, std::wstring> attributes;  // names in lower case
  // Only the document has a null owner document. DomQueryInterface uses this to tell the document
  // from an element.
  DomObject* document = nullptr;                   // an element's owner document
  std::wstring url;                                // the document's address

  // For example, a count of 3 reports "left with 2 references of the plug-in".
  void CheckBalanced() const {
    if (references != 1)
      Fail(what + " left with " + std::to_string(references - 1) + " references of the plug-in");
  }
};

// Every slot constant placed into the tables must be below this count.
const int kDomSlots = 64;

// There is one instantiation per slot number, so a failure names the slot that was called. Only
// self is read, whatever arguments the caller passed.
template <int N>
nsresult STDMETHODCALLTYPE UnexpectedSlot(DomObject* self) {
  Fail("call of slot " + std::to_string(N) + " of " + self->what + ", which this browser does not offer");
  return NS_ERROR_NOT_IMPLEMENTED;
}

// The fold expression fills every entry from 0 to N-1 with the matching failing slot.
template <size_t... N>
void FillUnexpected(void** table, std::index_sequence<N...>) {
  ((table[N] = reinterpret_cast<void*>(&UnexpectedSlot<int(N)>)), ...);
}

// Identifiers are compared as raw bytes.
bool SameIid(const nsIID& a, const nsIID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// nsISupports is answered by both objects, and the HTML document interface only by the document.
// Each success adds a reference the plug-in must release. Each other identifier sets *out to null
// and returns no-interface.
nsresult STDMETHODCALLTYPE DomQueryInterface(DomObject* self, const nsIID& iid, void** out) {
  if (!out) {
    Fail("QueryInterface of " + self->what + " without a result pointer");
    return NS_ERROR_NULL_POINTER;
  }
  bool document = self->document == nullptr;
  if (SameIid(iid, kISupportsIid) || (document && SameIid(iid, kIDOMHTMLDocumentIid))) {
    ++self->references;
    *out = self;
    return NS_OK;
  }
  *out = nullptr;
  return NS_ERROR_NO_INTERFACE;
}

// The new count is returned, as nsISupports AddRef does.
uint32_t STDMETHODCALLTYPE DomAddRef(DomObject* self) { return uint32_t(++self->references); }

// Release never goes below the browser's own reference. A release past it fails the run and leaves
// the count at 1, which keeps CheckBalanced meaningful.
uint32_t STDMETHODCALLTYPE DomRelease(DomObject* self) {
  if (self->references <= 1) {
    Fail("release of " + self->what + " that the plug-in holds no reference to");
    return 1;
  }
  return uint32_t(--self->references);
}

// This slot sits only in the element table, so self->document is an element's owner. The document
// is returned with a new reference for the plug-in.
nsresult STDMETHODCALLTYPE ElementOwnerDocument(DomObject* self, DomObject** out) {
  if (!out) return NS_ERROR_NULL_POINTER;
  *out = self->document;
  ++self->document->references;
  return NS_OK;
}

// Only ASCII letters of the UTF-8 name are lower-cased. A missing attribute gives an empty string
// and success, not an error.
nsresult STDMETHODCALLTYPE ElementGetAttribute(DomObject* self, const nsAString* name, nsAString* value) {
  std::string key = Utf8(ReadString(name));
  for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
  auto it = self->attributes.find(key);
  std::wstring text = it == self->attributes.end() ? L"" : it->second;
  return g_strings.setData(value, text.data(), uint32_t(text.size()));
}

// The address is the one the last "page" line set. Before any page line it is empty.
nsresult STDMETHODCALLTYPE DocumentGetUrl(DomObject* self, nsAString* value) {
  return g_strings.setData(value, self->url.data(), uint32_t(self->url.size()));
}

// The fill comes first, then slots 0 to 2 become the nsISupports functions, then the few DOM slots
// this browser implements. Any slot the plug-in calls outside these fails the run.
struct DomTables {
  void* element[kDomSlots];
  void* document[kDomSlots];
  DomTables() {
    for (void** table : {element, document}) {
      FillUnexpected(table, std::make_index_sequence<kDomSlots>());
      table[0] = reinterpret_cast<void*>(&DomQueryInterface);
      table[1] = reinterpret_cast<void*>(&DomAddRef);
      table[2] = reinterpret_cast<void*>(&DomRelease);
    }
    element[kNodeGetOwnerDocumentSlot] = reinterpret_cast<void*>(&ElementOwnerDocument);
    element[kElementGetAttributeSlot] = reinterpret_cast<void*>(&ElementGetAttribute);
    document[kHTMLDocumentGetURLSlot] = reinterpret_cast<void*>(&DocumentGetUrl);
  }
};

// The tables are built once on first use. Both document_ and each instance's element point into
// them for the whole run.
const DomTables& Tables() {
  static const DomTables tables;
  return tables;
}

// Calls of the plug-in's component objects by slot, as browsers make them.
typedef nsresult(STDMETHODCALLTYPE* QueryInterfaceSlot)(void* self, const nsIID& iid, void** out);
// Slot 2 is Release in the nsISupports layout the DOM tables also follow, so ReleaseObject
// releases any plug-in object.
typedef uint32_t(STDMETHODCALLTYPE* ReleaseSlot)(void* self);

uint32_t ReleaseObject(void* object) { return SlotOf<ReleaseSlot>(object, 2)(object); }

struct Instance {
  std::string name;
  // The address of npp is the NPP the plug-in sees and the key in g_liveInstances. Instances live
  // behind unique_ptr, so this address does not move.
  NPP_t npp = {};
  HWND window = nullptr;
  // This holds the procedure Embed installed before setwindow, not the class one. setwindow and
  // destroy compare the window's current procedure with it.
  WNDPROC procedure = nullptr;  // the window's own, before the plug-in came
  NPWindow descriptor = {};
  // argn and argv point into these strings, so they are kept for as long as the instance.
  std::vector<std::string> names, values;  // attributes, kept for argn/argv
  bool created = false;
  DomObject element;
  // Close releases this before destroy, and Scriptable releases an earlier one when it replaces
  // it.
  void* scriptable = nullptr;         // the scriptable interface, one reference
  // These objects come from scriptable-instance lines; each is released in Close.
  std::vector<void*> held;            // scriptable objects asked for without the interface
  // wait-url lines search these.
  std::vector<std::string> urls;      // every get-URL of the instance
  // urlsSeen is an index into urls: entries before it are not searched again.
  size_t urlsSeen = 0;                // those a wait-url line has passed
};

// This set holds every block from BrowserMemAlloc that has not been freed. Shutdown fails the run
// for any left, and frees refuse blocks not in it.
std::set<void*> g_allocations;
// An instance is entered just before newp and erased when newp fails or after destroy returns.
// Browser calls from the plug-in are checked against it.
std::map<NPP, Instance*> g_liveInstances;
// The URL file is optional, given as the third argument. It gets each URL on its own line.
FILE* g_urls = nullptr;

// MB_ERR_INVALID_CHARS makes the conversion fail on bad sequences. The -1 length counts the
// terminator, so an empty string gives 1 and passes, while null fails.
bool ValidUtf8(const char* text) {
  return text && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0) > 0;
}

// An unknown instance fails the run, but the URL is still reported, with "?" as the name.
NPError BrowserGetUrl(NPP instance, const char* url, const char* target) {
  if (!g_liveInstances.count(instance)) Fail("geturl with an unknown instance");
  if (!ValidUtf8(url)) {
    Fail("geturl with a URL that is no UTF-8 text");
    return NPERR_GENERIC_ERROR;
  }
  if (target && !ValidUtf8(target)) {
    Fail("geturl with a target that is no UTF-8 text");
    return NPERR_GENERIC_ERROR;
  }
  // A line break fails the run but does not stop the call, so the report line may then span lines.
  if (std::strpbrk(url, "\r\n")) Fail("geturl with a line break in the URL");
  auto it = g_liveInstances.find(instance);
  std::string name = it == g_liveInstances.end() ? "?" : it->second->name;
  if (it != g_liveInstances.end()) it->second->urls.push_back(url);
  Report("geturl " + name + " " + (target ? target : "(null)") + " " + url);
  if (g_urls) {
    std::fprintf(g_urls, "%s\n", url);
    std::fflush(g_urls);
  }
  return NPERR_NO_ERROR;
}

// A zero size still gets one byte, so each success is a distinct non-null block that can be
// tracked. The process heap is used so HeapSize can later check a block's size.
void* BrowserMemAlloc(uint32_t size) {
  void* block = HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
  if (block) g_allocations.insert(block);
  return block;
}

// Null is ignored. A block this browser did not hand out is left alone, and the run fails.
void BrowserMemFree(void* block) {
  if (!block) return;
  if (!g_allocations.erase(block)) {
    Fail("memfree of memory the browser did not allocate");
    return;
  }
  HeapFree(GetProcessHeap(), 0, block);
}

// Frees what the browser received from the plug-in; it must come from memalloc.
void TakeBack(void* block, const char* what) {
  if (!g_allocations.count(block)) {
    Fail(std::string(what) + " not allocated with the browser's memalloc");
    return;
  }
  BrowserMemFree(block);
}

// Each request is reported by number, and only the DOM element is answered. Any other variable
// gets a generic error, and so does a missing value pointer.
NPError BrowserGetValue(NPP instance, NPNVariable variable, void* value) {
  if (!g_liveInstances.count(instance)) Fail("getvalue with an unknown instance");
  if (!value) Fail("getvalue without a value pointer");
  Report("getvalue " + std::to_string(int(variable)));
  auto it = g_liveInstances.find(instance);
  if (variable != NPNVDOMElement || it == g_liveInstances.end() || !value) return NPERR_GENERIC_ERROR;
  // The element with a reference for the plug-in, which it must release.
  DomObject& element = it->second->element;
  // This extra reference is the plug-in's own. Close checks that it came back.
  ++element.references;
  *static_cast<DomObject**>(value) = &element;
  return NPERR_NO_ERROR;
}

// This function fills every entry the browser does not offer. It reads no arguments.
void BrowserUnexpected() { Fail("call of a browser function this browser does not offer"); }

// The four offered functions are written last, so they overwrite the failing fill. size and
// version lie before geturl, and the fill does not reach them.
NPBrowserFuncs MakeBrowserTable() {
  NPBrowserFuncs table = {};
  // Every entry first a function that fails the run, then the ones offered.
  NPN_AnyProc unexpected = BrowserUnexpected;
  // Every byte from geturl to the end of the table is treated as function-pointer entries.
  char* entries = reinterpret_cast<char*>(&table) + offsetof(NPBrowserFuncs, geturl);
  // Only whole entries are written. With 8-byte pointers and 20 bytes left, offsets 0 and 8 are
  // filled and the 4-byte tail is skipped.
  for (size_t at = 0; at + sizeof(unexpected) <= sizeof(table) - offsetof(NPBrowserFuncs, geturl); at += sizeof(unexpected))
    std::memcpy(entries + at, &unexpected, sizeof(unexpected));
  table.size = sizeof(table);
  table.version = 0x0013;
  table.geturl = BrowserGetUrl;
  table.memalloc = BrowserMemAlloc;
  table.memfree = BrowserMemFree;
  table.getvalue = BrowserGetValue;
  return table;
}

// ---- Finding and loading the plug-in ----

std::wstring RegString(HKEY key, const wchar_t* name) {
  // The buffer is read one character short, so a terminator always fits. A REG_SZ value need not
  // end with one. A stored L"C:\\a" of 8 bytes gets buffer[4] = 0. A value that is too long or not
  // REG_SZ gives an empty string.
  wchar_t buffer[1024];
  DWORD size = sizeof(buffer) - sizeof(wchar_t), type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return L"";
  buffer[size / sizeof(wchar_t)] = 0;
  return buffer;
}

// The "Path" of the MozillaPlugins entry that lists the MIME type.
std::wstring FindRegisteredPlugin() {
  // Subkeys are searched in enumeration order. The first whose MimeTypes subkey names the type and
  // has a non-empty Path wins. An entry with an empty Path lets the search go on, and a missing
  // plugins key gives empty.
  HKEY plugins;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPluginsKey, 0, KEY_READ, &plugins) != ERROR_SUCCESS) return L"";
  std::wstring found;
  wchar_t name[256];
  for (DWORD i = 0; found.empty(); ++i) {
    DWORD length = 256;
    // The length is reset each time, because the call rewrites it with the name's length.
    if (RegEnumKeyExW(plugins, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::wstring mime = std::wstring(name) + L"\\MimeTypes\\" + Wide(kMimeType);
    HKEY mimeKey;
    if (RegOpenKeyExW(plugins, mime.c_str(), 0, KEY_READ, &mimeKey) != ERROR_SUCCESS) continue;
    // Only the MIME subkey's existence matters, so it is closed at once.
    RegCloseKey(mimeKey);
    HKEY entry;
    if (RegOpenKeyExW(plugins, name, 0, KEY_READ, &entry) == ERROR_SUCCESS) {
      found = RegString(entry, L"Path");
      Report("registry " + Narrow(name) + " " + Narrow(found));
      RegCloseKey(entry);
    }
  }
  RegCloseKey(plugins);
  return found;
}

// The MIME type field of the version resource, as browsers read it.
std::string VersionMimeType(const std::wstring& path) {
  // Only the single StringFileInfo block named in the query below is read. A resource that keeps
  // MIMEType under another block gives an empty result, and wmain then exits with 2.
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (!size) return "";
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return "";
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\StringFileInfo\\040904E4\\MIMEType", reinterpret_cast<void**>(&value),
                      &length) || !value)
    return "";
  // The whole field must equal kMimeType later, so a field with non-ASCII text or several types
  // does not match.
  return Narrow(value);
}

class Library {
 public:
  // LOAD_WITH_ALTERED_SEARCH_PATH makes the plug-in's own dependencies load from its directory
  // first. get() is null when loading failed.
  explicit Library(const std::wstring& path) : module_(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {}
  ~Library() {
    // The module is unloaded only when Library goes out of scope, after the Browser scope in wmain
    // has ended.
    if (module_) FreeLibrary(module_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

// ---- Windows ----

LRESULT CALLBACK HostProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
// This is only the class default. Embed replaces it on each window with InstanceProcOdd or
// InstanceProcEven.
LRESULT CALLBACK InstanceProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
// Instance windows take turns between these, as windows of a real browser
// each have their own: a plug-in that keeps one saved procedure for all its
// instances gives one window the other's back.
// They answer WM_APP with different values, which also keeps the compiler
// from folding them into one function.
LRESULT CALLBACK InstanceProcOdd(HWND h, UINT m, WPARAM w, LPARAM l) {
  return m == WM_APP ? 1 : DefWindowProcW(h, m, w, l);
}
LRESULT CALLBACK InstanceProcEven(HWND h, UINT m, WPARAM w, LPARAM l) {
  return m == WM_APP ? 2 : DefWindowProcW(h, m, w, l);
}

// Return values are not checked. A failed registration shows up later as a window that cannot be
// created.
void RegisterClasses() {
  WNDCLASSW wc = {};
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpfnWndProc = HostProc;
  wc.lpszClassName = kHostClass;
  RegisterClassW(&wc);
  wc.lpfnWndProc = InstanceProc;
  wc.lpszClassName = kInstanceClass;
  RegisterClassW(&wc);
}

// The queue is drained without blocking. The plug-in's windows on this thread get their messages
// only through here.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

template <typename Done>
bool PumpUntil(Done done, DWORD limitMs) {
  // The check follows each drain, so a condition already true returns even with a limit of 0.
  // Unsigned subtraction keeps the elapsed time right across a tick-count wrap: a start of
  // 0xFFFFFFF0 and a now of 0x10 give 0x20.
  DWORD start = GetTickCount();
  for (;;) {
    Pump();
    if (done()) return true;
    if (GetTickCount() - start > limitMs) return false;
    // Between checks the thread sleeps until new input arrives or 20 ms pass, whichever comes
    // first.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

// ---- The page ----

class Browser {
 public:
  Browser(HMODULE plugin, HWND top) : plugin_(plugin), top_(top) {}
  bool Start();
  bool Run(std::istream& page);
  void Shutdown();

 private:
  bool Embed(std::istringstream& args);
  bool Close(const std::string& name);
  bool Resize(std::istringstream& args);
  void ViewerSize(const std::string& name);
  void ScriptableIid(const std::string& name);
  void ScriptableInstance(const std::string& name);
  void Scriptable(const std::string& name);
  bool Call(std::istringstream& args);
  bool WaitUrl(std::istringstream& args);
  void Security(const std::string& name);
  bool Click(std::istringstream& args);
  bool Key(const std::string& word, std::istringstream& args);
  bool Screenshot(std::istringstream& args);
  std::string FocusOf(const Instance& instance) const;
  Instance* Find(const std::string& name);

  HMODULE plugin_;
  HWND top_;
  // The plug-in receives this table's address in NP_Initialize. The Browser lives until after
  // Shutdown, so the table outlives every call into the plug-in.
  NPBrowserFuncs browser_ = MakeBrowserTable();
  NPPluginFuncs funcs_ = {};
  // NP_Shutdown is called only after a successful NP_Initialize.
  bool initialised_ = false;
  // Instances stay at fixed addresses while the vector grows, as their npp and element addresses
  // require.
  std::vector<std::unique_ptr<Instance>> instances_;
  // Instances are laid out side by side, each 10 pixels after the last.
  int nextX_ = 0;
  // This counter chooses the alternating window procedure. It rises only for windows that were
  // actually created.
  int embedded_ = 0;
  // There is one document shared by every instance's element. Its url and references belong to the
  // whole page.
  DomObject document_ = {Tables().document, "the document"};
};

bool Browser::Start() {
  // All three NP_ exports must exist before anything is called. NP_GetEntryPoints is then called
  // before NP_Initialize.
  auto getEntryPoints = Entry<NP_GetEntryPointsFunc>(plugin_, "NP_GetEntryPoints");
  auto initialize = Entry<NP_InitializeFunc>(plugin_, "NP_Initialize");
  if (!getEntryPoints || !initialize || !GetProcAddress(plugin_, "NP_Shutdown")) {
    Fail("the library lacks an NP_ export");
    return false;
  }
  const uint16_t kSize = sizeof(NPPluginFuncs);
  // The plug-in must fill in the entries while leaving size and this marker as given. A change
  // fails the run but does not stop it.
  void* const kJava = &funcs_;  // a marker the plug-in must leave alone
  funcs_.size = kSize;
  funcs_.javaClass = kJava;
  NPError rc = getEntryPoints(&funcs_);
  Report("getentrypoints " + std::to_string(rc) + " version " + std::to_string(funcs_.version));
  if (rc != NPERR_NO_ERROR) return false;
  if (funcs_.size != kSize || funcs_.javaClass != kJava) Fail("NP_GetEntryPoints changed the size or Java entry");
  // All thirteen entries are required. One empty entry stops the start, and wmain exits with 2.
  if (!funcs_.newp || !funcs_.destroy || !funcs_.setwindow || !funcs_.newstream || !funcs_.destroystream ||
      !funcs_.asfile || !funcs_.writeready || !funcs_.write || !funcs_.print || !funcs_.event || !funcs_.urlnotify ||
      !funcs_.getvalue || !funcs_.setvalue) {
    Fail("NP_GetEntryPoints left an entry empty");
    return false;
  }
  rc = initialize(&browser_);
  Report("initialize " + std::to_string(rc));
  initialised_ = rc == NPERR_NO_ERROR;
  return initialised_;
}

// The first instance with the name is returned. A missing name fails the run, yet callers still
// treat the page line as well-formed.
Instance* Browser::Find(const std::string& name) {
  for (auto& instance : instances_)
    if (instance->name == name) return instance.get();
  Fail("no instance named " + name);
  return nullptr;
}

// Only a malformed line returns false, which becomes a page error. A window that cannot be created
// fails the run and the instance is dropped, so later lines naming it find none.
bool Browser::Embed(std::istringstream& args) {
  auto instance = std::make_unique<Instance>();
  int width = 0, height = 0;
  if (!(args >> instance->name >> width >> height) || width <= 0 || height <= 0) return false;
  std::string attribute;
  while (args >> attribute) {
    size_t eq = attribute.find('=');
    // Each attribute needs '=' and splits at the first one, so "x=a=b" gives name x and value
    // "a=b". A value may be empty.
    if (eq == std::string::npos) return false;
    instance->names.push_back(attribute.substr(0, eq));
    instance->values.push_back(attribute.substr(eq + 1));
  }
  instance->window = CreateWindowW(kInstanceClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, nextX_, 0, width,
                                   height, top_, nullptr, GetModuleHandleW(nullptr), nullptr);
  nextX_ += width + 10;
  if (!instance->window) {
    Fail("no window for " + instance->name + ", error " + std::to_string(GetLastError()));
    return true;
  }
  // The first window (embedded_ 0) gets InstanceProcEven, the second InstanceProcOdd, and so on in
  // turn.
  instance->procedure = embedded_++ % 2 ? InstanceProcOdd : InstanceProcEven;
  SetWindowLongPtrW(instance->window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(instance->procedure));
  // These pointers point into names and values. Each std::string buffer is terminated, and that
  // holds even when the string is empty.
  std::vector<char*> argn, argv;
  for (size_t i = 0; i < instance->names.size(); ++i) {
    argn.push_back(&instance->names[i][0]);
    argv.push_back(&instance->values[i][0]);
  }
  // newp takes a non-const char*, so it gets a writable copy of the type.
  char mime[sizeof(kMimeType)];
  std::memcpy(mime, kMimeType, sizeof(kMimeType));
  // The element is made ready before newp, so the plug-in can already ask for the DOM element
  // during creation.
  instance->element.table = Tables().element;
  instance->element.what = "the element of " + instance->name;
  instance->element.document = &document_;
  for (size_t i = 0; i < instance->names.size(); ++i) {
    std::string key = instance->names[i];
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    instance->element.attributes[key] = FromUtf8(instance->values[i]);
  }
  // The instance is registered before newp so calls the plug-in makes during creation are
  // recognised. It is erased again if creation fails.
  g_liveInstances[&instance->npp] = instance.get();
  NPError rc = funcs_.newp(mime, &instance->npp, NP_EMBED, int16_t(argn.size()), argn.data(), argv.data(), nullptr);
  Report("new " + instance->name + " " + std::to_string(rc));
  instance->created = rc == NPERR_NO_ERROR;
  if (instance->created) {
    NPWindow& d = instance->descriptor;
    d.window = instance->window;
    d.x = d.y = 0;
    d.width = width;
    d.height = height;
    // The rectangle is given as top, left, bottom, right, so a 300 by 200 window gives {0, 0, 200,
    // 300}.
    d.clipRect = {0, 0, uint16_t(height), uint16_t(width)};
    d.type = NPWindowTypeWindow;
    rc = funcs_.setwindow(&instance->npp, &d);
    // "procedure-replaced" means the plug-in set its own procedure during setwindow.
    bool replaced = GetWindowLongPtrW(instance->window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(instance->procedure);
    Report("setwindow " + instance->name + " " + std::to_string(rc) + (replaced ? " procedure-replaced" : " procedure-kept"));
  } else {
    g_liveInstances.erase(&instance->npp);
  }
  // A failed instance is kept so close or Shutdown still destroys its window.
  instances_.push_back(std::move(instance));
  return true;
}

// The page's objects are released before destroy. Destroy is timed, and saved data is handed back
// through the browser's allocator. The procedure and element references are checked only for
// created instances. An unknown name fails the run but is not a page error.
bool Browser::Close(const std::string& name) {
  for (auto it = instances_.begin(); it != instances_.end(); ++it) {
    Instance& instance = **it;
    if (instance.name != name) continue;
    if (instance.created) {
      // The page's scripts let go of the objects first.
      for (void* object : instance.held) ReleaseObject(object);
      instance.held.clear();
      if (instance.scriptable) ReleaseObject(instance.scriptable);
      instance.scriptable = nullptr;
      NPSavedData* saved = nullptr;
      ULONGLONG start = GetTickCount64();
      NPError rc = funcs_.destroy(&instance.npp, &saved);
      ULONGLONG took = GetTickCount64() - start;
      // The entry is erased only after destroy returns, so calls the plug-in makes while being
      // destroyed are still recognised.
      g_liveInstances.erase(&instance.npp);
      if (saved) {
        // The buffer is taken back before the structure that holds its pointer.
        TakeBack(saved->buf, "saved data buffer");
        TakeBack(saved, "saved data");
      }
      bool restored = GetWindowLongPtrW(instance.window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(instance.procedure);
      Report("destroy " + name + " " + std::to_string(rc) + (restored ? " procedure-restored" : " procedure-not-restored"));
      Report("destroy-time " + name + " " + std::to_string(took) + " ms");
      if (!restored) Fail("the window procedure of " + name + " was not given back");
      instance.element.CheckBalanced();
    }
    DestroyWindow(instance.window);
    // Erasing frees the Instance, so nothing reads it after this.
    instances_.erase(it);
    return true;
  }
  Fail("no instance named " + name);
  return true;
}

bool Browser::Resize(std::istringstream& args) {
  std::string name;
  int width = 0, height = 0;
  // The new size needs a name and positive width and height. The window keeps its place: screen
  // coordinates are turned into coordinates of the host's client area before moving.
  if (!(args >> name >> width >> height) || width <= 0 || height <= 0) return false;
  Instance* instance = Find(name);
  if (!instance) return true;
  RECT r;
  GetWindowRect(instance->window, &r);
  POINT at{r.left, r.top};
  ScreenToClient(top_, &at);
  MoveWindow(instance->window, at.x, at.y, width, height, TRUE);
  // The same descriptor is reused, so only size and clipping change for the plug-in.
  if (instance->created) {
    instance->descriptor.width = width;
    instance->descriptor.height = height;
    instance->descriptor.clipRect = {0, 0, uint16_t(height), uint16_t(width)};
    NPError rc = funcs_.setwindow(&instance->npp, &instance->descriptor);
    Report("setwindow " + name + " " + std::to_string(rc));
  }
  return true;
}

// The size of the plug-in's window inside the instance window (its first
// child), once it matches the instance window or the wait ends.
void Browser::ViewerSize(const std::string& name) {
  // The wait ends when the first child fills the instance window's client area, or after
  // kSettleLimitMs. On a timeout, the last size measured is still reported.
  Instance* instance = Find(name);
  if (!instance) return;
  RECT outer, inner = {};
  GetClientRect(instance->window, &outer);
  HWND child = nullptr;
  PumpUntil([&] {
    child = GetWindow(instance->window, GW_CHILD);
    if (child) GetClientRect(child, &inner);
    return child && inner.right == outer.right && inner.bottom == outer.bottom;
  }, kSettleLimitMs);
  if (!child) {
    Report("viewer-size " + name + " none");
    return;
  }
  Report("viewer-size " + name + " " + std::to_string(inner.right) + " " + std::to_string(inner.bottom));
}

void Browser::ScriptableIid(const std::string& name) {
  // The identifier must come from memalloc and be exactly a GUID in size; HeapSize gives the
  // requested size. It must also equal the expected bytes. The browser frees it, as the plug-in
  // hands it over. A block not from memalloc fails the run and is not freed.
  Instance* instance = Find(name);
  if (!instance || !instance->created) return;
  void* value = nullptr;
  NPError rc = funcs_.getvalue(&instance->npp, NPPVpluginScriptableIID, &value);
  std::string line = "scriptable-iid " + name + " " + std::to_string(rc);
  if (rc == NPERR_NO_ERROR && value) {
    if (!g_allocations.count(value)) {
      Fail("scriptable interface identifier not allocated with memalloc");
    } else {
      bool same = HeapSize(GetProcessHeap(), 0, value) == sizeof(GUID) &&
                  std::memcmp(value, &kExpectedScriptableIid, sizeof(GUID)) == 0;
      line += same ? " expected" : " wrong";
      BrowserMemFree(value);
    }
  }
  Report(line);
}

void Browser::ScriptableInstance(const std::string& name) {
  // The object keeps the reference it came with until Close releases it.
  Instance* instance = Find(name);
  if (!instance || !instance->created) return;
  void* value = nullptr;
  NPError rc = funcs_.getvalue(&instance->npp, NPPVpluginScriptableInstance, &value);
  Report("scriptable-instance " + name + " " + std::to_string(rc) + (value ? " object" : " none"));
  if (rc == NPERR_NO_ERROR && value) instance->held.push_back(value);
}

// As browsers did: the interface's identifier, the object, then the
// object asked for that interface; the page keeps the interface.
void Browser::Scriptable(const std::string& name) {
  // The identifier is copied before it is freed. The object is asked for that interface and then
  // released, so only the interface's reference stays. A newer interface replaces and releases an
  // earlier one.
  Instance* instance = Find(name);
  if (!instance || !instance->created) return;
  void* iid = nullptr;
  NPError rc = funcs_.getvalue(&instance->npp, NPPVpluginScriptableIID, &iid);
  // A failure to answer only reports "none". An identifier from another allocator also fails the
  // run, and is not freed.
  if (rc != NPERR_NO_ERROR || !iid || !g_allocations.count(iid)) {
    Report("scriptable " + name + " " + std::to_string(rc) + " none");
    if (rc == NPERR_NO_ERROR && iid) Fail("scriptable interface identifier not allocated with memalloc");
    return;
  }
  nsIID interfaceId;
  std::memcpy(&interfaceId, iid, sizeof interfaceId);
  BrowserMemFree(iid);
  void* object = nullptr;
  rc = funcs_.getvalue(&instance->npp, NPPVpluginScriptableInstance, &object);
  void* scriptable = nullptr;
  if (rc == NPERR_NO_ERROR && object) {
    nsresult result = SlotOf<QueryInterfaceSlot>(object, 0)(object, interfaceId, &scriptable);
    // On failure the result is cleared, so whatever the plug-in left in it is not kept.
    if (result != NS_OK) scriptable = nullptr;
    ReleaseObject(object);
  }
  if (scriptable) {
    if (instance->scriptable) ReleaseObject(instance->scriptable);
    instance->scriptable = scriptable;
  }
  Report("scriptable " + name + " " + std::to_string(rc) + (scriptable ? " object" : " none"));
}

// ---- Scripted calls ----

// The words of a call's arguments: separated by spaces; a word in double
// quotes may hold spaces and the escapes \" \\ \n \t.
bool SplitWords(const std::string& text, std::vector<std::string>* words) {
  // "a b" c gives the words [a b] and [c]. Quotes count only at a word's start, so an unquoted x\"
  // keeps both characters. An unclosed quote makes the call line a page error.
  size_t i = 0;
  for (;;) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) return true;
    std::string word;
    if (text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c == '"') break;
        // Inside quotes, \n and \t become control characters and any other escaped character
        // stands for itself, so \q gives q. A backslash as the last character stays literal, and
        // the missing quote then fails the split.
        if (c == '\\' && i + 1 < text.size()) {
          c = text[++i];
          c = c == 'n' ? '\n' : c == 't' ? '\t' : c;
        }
        word += c;
      }
      // This skips the closing quote. Text right after it, as in "a"b, starts the next word.
      ++i;
    } else {
      while (i < text.size() && text[i] != ' ') word += text[i++];
    }
    words->push_back(word);
  }
}

enum class Arguments { None, TextOut, TextIn, BoolOut, IntIn, DoubleOut, DoubleIn, TextInt, IntInt, TextTextInt };

// slot indexes the scriptable interface's table. Slots 0 to 2 are nsISupports, so page methods
// start at 3.
struct Method {
  const char* name;
  int slot;
  Arguments arguments;
};

// The scriptable interface's slots by the names pages use.
const Method kMethods[] = {
    {"GetSource", 3, Arguments::TextOut},
    {"SetSource", 4, Arguments::TextIn},
    {"GetTeamworkArgument", 5, Arguments::TextOut},
    {"SetTeamworkArgument", 6, Arguments::TextIn},
    {"GetModifiedState", 7, Arguments::BoolOut},
    {"SetModifiedState", 8, Arguments::IntIn},
    {"ReservedMethod", 9, Arguments::None},
    {"ShowWidgetGroup", 10, Arguments::TextInt},
    {"SelectMarkup", 11, Arguments::IntInt},
    {"GetSceneValue", 12, Arguments::DoubleOut},
    {"SetSceneValue", 13, Arguments::DoubleIn},
    {"GetSceneText", 14, Arguments::TextOut},
    {"FlagObjectByName", 15, Arguments::TextIn},
    {"GetTransparent", 16, Arguments::BoolOut},
    {"SetTransparent", 17, Arguments::IntIn},
    {"GetAllowModifications", 18, Arguments::BoolOut},
    {"SetAllowModifications", 19, Arguments::IntIn},
    {"GetPageFlag", 20, Arguments::BoolOut},
    {"SetPageFlag", 21, Arguments::IntIn},
    {"LoadCollaboration", 22, Arguments::TextTextInt},
    {"SaveCollaboration", 23, Arguments::TextTextInt},
    {"GetViewState", 24, Arguments::TextOut},
    {"SetViewState", 25, Arguments::TextIn},
};

std::string Hex(nsresult result) {
  char text[16];
  // The result is printed as eight hex digits, so 0x80004005 prints as 0x80004005 and NS_OK as
  // 0x00000000.
  std::snprintf(text, sizeof text, "0x%08X", unsigned(result));
  return text;
}

bool Browser::Call(std::istringstream& args) {
  std::string name, methodName, rest;
  // "call v1 SetSource some text" gives name v1, method SetSource and rest "some text". An unknown
  // method is a page error. A missing instance or interface fails the run but lets the page go on.
  if (!(args >> name >> methodName)) return false;
  std::getline(args, rest);
  // getline keeps the space that separated the method name from the arguments.
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  const Method* method = nullptr;
  for (const Method& m : kMethods)
    if (methodName == m.name) method = &m;
  if (!method) return false;
  Instance* instance = Find(name);
  if (!instance) return true;
  if (!instance->scriptable) {
    Fail("call on " + name + " without its scriptable object");
    return true;
  }
  void* self = instance->scriptable;
  int slot = method->slot;
  std::vector<std::string> words;
  // TextIn methods take the rest verbatim, quotes and all, so only the other kinds are split into
  // words.
  if (method->arguments != Arguments::TextIn && !SplitWords(rest, &words)) return false;
  // A missing word reads as empty, which atoi and atof turn into 0.
  auto word = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
  nsresult result = NS_ERROR_FAILURE;
  std::string value;
  switch (method->arguments) {
    case Arguments::None:
      result = SlotOf<nsresult(STDMETHODCALLTYPE*)(void*)>(self, slot)(self);
      break;
    case Arguments::TextOut: {
      // The preset text shows in the report when the plug-in leaves the string as it was.
      PageString out(L"(unchanged)");
      result = SlotOf<nsresult(STDMETHODCALLTYPE*)(void*, nsAString*)>(self, slot)(self, out.get());
      value = Utf8(out.text());
      break;
    }
    case Arguments::TextIn: {
      PageString in(FromUtf8(rest));
      result = SlotOf<nsresult(STDMETHODCALLTYPE*)(void*, const nsAString*)>(self, slot)(self, in.get());
      break;
    }
    case Arguments::BoolOut: {
      // -1 is the preset here, so an output left unset shows as -1.
      PRBool out = -1;
      result = SlotOf<nsresult(STDMETHODCALLTYPE*)(void*, PRBool*)>(self, slot)(self, &out);
      value = std::to_string(out);
      break;
    }
    case Arguments::IntIn:
      result = SlotOf<nsresult(STDMETHODCALLTYPE*)(void*, int32_t)>(self, slot)(self, std::atoi(word(0).c_str()));
      break;
    case Arguments::DoubleOut: {
      double out = -1;
      result = SlotOf<nsresult(STDMETHODCALLTYPE*)(void*, double*)>(self, slot)(self, &out);
      char text[40];
      // %.9g keeps up to nine significant digits, so 0.1 prints as 0.1 and 1e20 as 1e+20.
      std::snprintf(text, sizeof text, "%.9g", out);
      value = text;
      break;
    }
    case Arguments::DoubleIn:
      result = SlotOf<nsresult(STDMETHODCALLTYPE*)(void*, double)>(self, slot)(self, std::atof(word(0).c_str()));
      break;
    case Arguments::TextInt: {
      PageString in(FromUtf8(word(0)));
      result = SlotOf<nsresult(STDMETHODCALLTYPE*)(void*, const nsAString*, int32_t)>(self, slot)(
          self, in.get(), std::atoi(word(1).c_str()));
      break;
    }
    case Arguments::IntInt:
      result = SlotOf<nsresult(STDMETHODCALLTYPE*)(void*, int32_t, int32_t)>(self, slot)(
          self, std::atoi(word(0).c_str()), std::atoi(word(1).c_str()));
      break;
    case Arguments::TextTextInt: {
      PageString a(FromUtf8(word(0))), b(FromUtf8(word(1)));
      result = SlotOf<nsresult(STDMETHODCALLTYPE*)(void*, const nsAString*, const nsAString*, int32_t)>(self, slot)(
          self, a.get(), b.get(), std::atoi(word(2).c_str()));
      break;
    }
  }
  std::string line = "call " + name + " " + methodName + " " + Hex(result);
  // In-methods report no value, and neither does an out-method that returned an empty string.
  if (!value.empty()) line += " = " + value;
  Report(line);
  return true;
}

// Waits for a get-URL of the instance that holds the text, after those an
// earlier wait-url passed.
bool Browser::WaitUrl(std::istringstream& args) {
  // The text is one word and matches as a substring. URLs scanned without a match are passed over
  // too, so a later wait-url sees only URLs that arrive after this match.
  std::string name, text;
  DWORD ms = 0;
  if (!(args >> name >> text >> ms)) return false;
  Instance* instance = Find(name);
  if (!instance) return true;
  bool found = PumpUntil([&] {
    for (; instance->urlsSeen < instance->urls.size(); ++instance->urlsSeen) {
      if (instance->urls[instance->urlsSeen].find(text) != std::string::npos) {
        // The loop's own increment does not run on return, so this step moves the cursor past the
        // matching URL.
        ++instance->urlsSeen;
        return true;
      }
    }
    return false;
  }, ms);
  if (found)
    Report("wait-url " + name + " found " + text);
  else
    Fail("wait-url " + name + " timed out waiting for " + text);
  return true;
}

// A left click at a point of the instance window, given to the innermost
// window there as the system would.
// The innermost visible window at a point of `window`; the point becomes
// that window's own.
HWND InnermostWindowAt(HWND window, POINT* at) {
  // The search descends while the point lies on a visible, non-transparent child, turning the
  // point into that child's coordinates at each level. It stops on the window itself when no
  // deeper child holds the point.
  for (;;) {
    HWND child = ChildWindowFromPointEx(window, *at, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
    if (!child || child == window) return window;
    MapWindowPoints(window, child, at, 1);
    window = child;
  }
}

bool Browser::Click(std::istringstream& args) {
  // The click is sent, not posted, so the plug-in handles it before the report line. The button
  // flag is set only on the press.
  std::string name;
  POINT at{};
  if (!(args >> name >> at.x >> at.y)) return false;
  Instance* instance = Find(name);
  if (!instance) return true;
  HWND target = InnermostWindowAt(instance->window, &at);
  SendMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  SendMessageW(target, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
  Report("click " + name);
  return true;
}

// Where the keyboard focus is, seen from an instance: in the plug-in's own
// windows, on the instance window itself, or elsewhere.
std::string Browser::FocusOf(const Instance& instance) const {
  // IsChild covers descendants at any depth, so a focused nested window of the plug-in counts as
  // "plugin".
  HWND focus = GetFocus();
  if (focus && focus == instance.window) return "instance";
  if (focus && IsChild(instance.window, focus)) return "plugin";
  return "elsewhere";
}

// "focus": the instance window gets the keyboard focus, as when the page
// tabs to the element. "key": the key goes to the focused window, as the
// browser's message loop delivers it.
bool Browser::Key(const std::string& word, std::istringstream& args) {
  // Only tab, left and right are known; any other key is a page error. The key goes to whatever
  // window has the focus, even one outside the instance. An lParam of 1 is a single press. Pump
  // lets focus moves caused by the key finish before the report.
  std::string name, key;
  if (!(args >> name)) return false;
  Instance* instance = Find(name);
  if (!instance) return true;
  if (word == "focus") {
    SetFocus(instance->window);
  } else {
    if (!(args >> key)) return false;
    const UINT code = key == "tab" ? VK_TAB : key == "left" ? VK_LEFT : key == "right" ? VK_RIGHT : 0;
    if (!code) return false;
    if (HWND focus = GetFocus()) SendMessageW(focus, WM_KEYDOWN, code, 1);
  }
  Pump();
  Report(word + " " + name + (key.empty() ? "" : " " + key) + " focus " + FocusOf(*instance));
  return true;
}

// The picture the plug-in shows, as a PPM file. OpenGL output never reaches
// a window's device context under Wine, so it is read from the plug-in's
// OpenGL context: repainted now, its context is the thread's current one,
// and its back buffer still holds the frame it has just shown.
bool Browser::Screenshot(std::istringstream& args) {
  // The window under the middle of the instance is repainted synchronously before its size is
  // read.
  std::string name, file;
  if (!(args >> name >> file)) return false;
  Instance* instance = Find(name);
  if (!instance) return true;
  RECT r;
  GetClientRect(instance->window, &r);
  POINT middle{r.right / 2, r.bottom / 2};
  HWND target = InnermostWindowAt(instance->window, &middle);
  RedrawWindow(target, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  GetClientRect(target, &r);
  const int width = r.right, height = r.bottom;
  // A missing current OpenGL context means the plug-in drew nothing there to read.
  if (!wglGetCurrentContext() || width <= 0 || height <= 0) {
    Fail("screenshot of " + name + ": the plug-in draws no OpenGL picture there");
    return true;
  }
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  glReadBuffer(GL_BACK);
  // Alignment 1 packs rows at width*3 bytes. A width of 101 gives 303-byte rows, not 304.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  // OpenGL rows run bottom-up and PPM rows top-down, so rows are written last to first.
  for (int y = height - 1; y >= 0; --y) out.write(reinterpret_cast<const char*>(&rgb[size_t(y) * width * 3]), width * 3);
  if (!out) {
    Fail("screenshot of " + name + ": " + file + " cannot be written");
    return true;
  }
  Report("screenshot " + name + " " + std::to_string(width) + "x" + std::to_string(height));
  return true;
}

// The security component's answers, which must come from the browser's
// allocator; and the class information's language and flags.
void Browser::Security(const std::string& name) {
  // Slot 3 gets only the identifier; slots 4 to 6 also get the method name SetSource. Each answer
  // is reported and handed back through TakeBack, and a failure prints its result in hex. Class
  // info slots 8 and 9 are read as language and flags; their results are not checked, so a failure
  // leaves 0.
  Instance* instance = Find(name);
  if (!instance || !instance->scriptable) {
    Fail("security check on " + name + " without its scriptable object");
    return;
  }
  void* security = nullptr;
  void* self = instance->scriptable;
  std::string line = "security " + name;
  if (SlotOf<QueryInterfaceSlot>(self, 0)(self, kISecurityCheckedComponentIid, &security) == NS_OK && security) {
    // nsISupports is passed as the identifier being checked.
    nsIID iid = kISupportsIid;
    for (int slot = 3; slot <= 6; ++slot) {
      char* answer = nullptr;
      nsresult result =
          slot == 3 ? SlotOf<nsresult(STDMETHODCALLTYPE*)(void*, const nsIID*, char**)>(security, slot)(security, &iid, &answer)
                    : SlotOf<nsresult(STDMETHODCALLTYPE*)(void*, const nsIID*, const PRUnichar*, char**)>(security, slot)(
                          security, &iid, L"SetSource", &answer);
      line += " " + (result == NS_OK && answer ? std::string(answer) : Hex(result));
      if (answer) TakeBack(answer, "security answer");
    }
    ReleaseObject(security);
  } else {
    line += " none";
  }
  void* info = nullptr;
  if (SlotOf<QueryInterfaceSlot>(self, 0)(self, kIClassInfoIid, &info) == NS_OK && info) {
    uint32_t language = 0, flags = 0;
    SlotOf<nsresult(STDMETHODCALLTYPE*)(void*, uint32_t*)>(info, 8)(info, &language);
    SlotOf<nsresult(STDMETHODCALLTYPE*)(void*, uint32_t*)>(info, 9)(info, &flags);
    line += " language " + std::to_string(language) + " flags " + std::to_string(flags);
    ReleaseObject(info);
  }
  Report(line);
}

bool Browser::Run(std::istream& page) {
  // The page runs line by line, and a CR from CRLF files is dropped. Blank lines and '#' lines are
  // skipped. The first malformed line stops the run with its line number. Messages are pumped
  // after every line.
  std::string line;
  int number = 0;
  while (std::getline(page, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream args(line);
    std::string word;
    if (!(args >> word) || word[0] == '#') continue;
    bool ok = true;
    std::string name;
    if (word == "page") {
      std::string url;
      ok = bool(args >> url);
      if (ok) {
        document_.url = FromUtf8(url);
        Report("page " + url);
      }
    } else if (word == "embed") {
      ok = Embed(args);
    } else if (word == "wait") {
      DWORD ms = 0;
      ok = bool(args >> ms);
      // A condition that never holds turns the pump into a plain wait of ms milliseconds.
      if (ok) PumpUntil([] { return false; }, ms);
    } else if (word == "resize") {
      ok = Resize(args);
    } else if (word == "close") {
      // Close accepts any name, so only a missing name is a page error here.
      ok = bool(args >> name) && Close(name);
    } else if (word == "viewer-size") {
      if ((ok = bool(args >> name))) ViewerSize(name);
    } else if (word == "scriptable-iid") {
      if ((ok = bool(args >> name))) ScriptableIid(name);
    } else if (word == "scriptable-instance") {
      if ((ok = bool(args >> name))) ScriptableInstance(name);
    } else if (word == "scriptable") {
      if ((ok = bool(args >> name))) Scriptable(name);
    } else if (word == "security") {
      if ((ok = bool(args >> name))) Security(name);
    } else if (word == "call") {
      ok = Call(args);
    } else if (word == "wait-url") {
      ok = WaitUrl(args);
    } else if (word == "click") {
      ok = Click(args);
    } else if (word == "focus" || word == "key") {
      ok = Key(word, args);
    } else if (word == "screenshot") {
      ok = Screenshot(args);
    } else {
      ok = false;
    }
    if (!ok) {
      Report("page error at line " + std::to_string(number));
      return false;
    }
    Pump();
  }
  return true;
}

// The browsers' order: every instance destroyed, then the library shut down.
void Browser::Shutdown() {
  while (!instances_.empty()) Close(instances_.front()->name);
  // Close erases the front instance each time, so that loop ends with every instance destroyed.
  // The allocation and reference checks come after NP_Shutdown, so frees the plug-in makes while
  // shutting down still count.
  if (initialised_) {
    auto shutdown = Entry<NP_ShutdownFunc>(plugin_, "NP_Shutdown");
    Report("shutdown " + std::to_string(shutdown()));
  }
  if (!g_allocations.empty()) Fail(std::to_string(g_allocations.size()) + " browser allocations never freed");
  document_.CheckBalanced();
  long live = 0, faults = 0;
  // The component library counts live strings and misuses on its own side. The counts include
  // strings this browser made for calls.
  g_strings.state(&live, &faults);
  if (live) Fail(std::to_string(live) + " browser strings never finished");
  if (faults) Fail(std::to_string(faults) + " misuses of browser strings");
}

}  // namespace

// test_browser <page file> <report file> [<URL file>]
// Exit codes: 0 the page ran without a failure, 1 bad arguments or page,
// 2 the plug-in was not found or not loaded, 3 failures (see the report).
int wmain(int argc, wchar_t** argv) {
  // The report and URL files are opened in binary mode, so lines end in a bare newline.
  if (argc != 3 && argc != 4) return 1;
  g_report = _wfopen(argv[2], L"wb");
  if (!g_report) return 1;
  if (argc == 4 && !(g_urls = _wfopen(argv[3], L"wb"))) return 1;
  // The component library loads before the page is read, so even a bad page file reports through
  // it.
  if (!LoadComponentLibrary()) {
    Report("component library not loaded");
    return 2;
  }
  std::ifstream page(argv[1]);
  if (!page) {
    Report("page file not readable");
    return 1;
  }
  std::wstring path = FindRegisteredPlugin();
  if (path.empty()) {
    Report("plugin not registered");
    return 2;
  }
  std::string mime = VersionMimeType(path);
  Report("version-mime " + mime);
  // The version resource must name exactly this type, or the plug-in is not loaded.
  if (mime != kMimeType) return 2;
  Library library(path);
  if (!library.get()) {
    Report("plugin not loaded");
    return 2;
  }
  RegisterClasses();
  HWND top = CreateWindowW(kHostClass, L"Test browser", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                           1000, 700, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!top) {
    Report("no browser window, error " + std::to_string(GetLastError()));
    return 1;
  }
  int result = 0;
  {
    // The browser lives in its own block so it is destroyed before the window and before the
    // plug-in's module is unloaded.
    Browser browser(library.get(), top);
    if (!browser.Start())
      result = 2;
    else if (!browser.Run(page))
      result = 1;
    browser.Shutdown();
  }
  DestroyWindow(top);
  // Failures raise the code only from 0. A page error or failed start keeps its own code, even
  // with failures.
  if (result == 0 && g_failures) result = 3;
  Report("exit " + std::to_string(result));
  std::fclose(g_report);
  if (g_urls) std::fclose(g_urls);
  return result;
}
