// A plug-in as the platform's own compiler builds one: its 32-bit C++ ABI, no
// C runtime, the host API classes declared as the platform's header declares
// them and imported by their decorated names from the program that loads it.
// Built with clang and lld-link (see CMakeLists.txt), not with mingw.
//
// When attached it uses every exported member: each W5_GAPI9x method by a
// direct (non-virtual) call, the collection by value, with new/delete and
// through its table, the string class and the interface base class, and it
// compares the exported method tables with the objects it is given. Every
// call is checked for its result and for the stack pointer it leaves behind.
// The description is "ok", or names the first call that went wrong.
#include <stddef.h>
#include <stdint.h>

// --- What the plug-in takes from the system (no C runtime) ------------------
// Nothing runs before DllMain either: every global here is constant-initialized.

extern "C" {
// Heap memory comes straight from the process heap; these three system calls replace the C
// runtime's allocator.
__declspec(dllimport) void* __stdcall GetProcessHeap();
__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, uint32_t flags, size_t bytes);
__declspec(dllimport) int __stdcall HeapFree(void* heap, uint32_t flags, void* block);
}

// HeapAlloc with no flags returns null instead of raising on failure, so this new returns null
// rather than throwing.
void* operator new(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }
// The placement form, used to build a collection inside g_storage.
void* operator new(size_t, void* at) noexcept { return at; }
// Deleting null does nothing. Every other block goes back to the process heap it came from.
void operator delete(void* block) noexcept {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}
// The sized form that the compiler may emit simply forwards to the plain delete.
void operator delete(void* block, size_t) noexcept { operator delete(block); }

// --- The host API as the platform's header declares it ------------------------

typedef long W5RESULT;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
// Sixteen bytes with no padding, so IsZero can check it byte by byte.
struct w5_GUID {
  unsigned long Data1;
  unsigned short Data2, Data3;
  unsigned char Data4[8];
};
// On 32-bit the first four fields take 16 bytes and IconGuid 16 more, which puts reserved32 at
// offset 32 and TypeGuid at 44, for 60 bytes in all.
struct w5_FILETYPE {
  unsigned long reserved0;
  unsigned long Flags;
  const wchar_t* Extensions;
  const wchar_t* TypeName;
  w5_GUID IconGuid;
  unsigned char reserved32[12];
  w5_GUID TypeGuid;
};
class w5_PLUGIN;

// Imported from the host, so its constructor and methods run host code. Its table slots are
// DeleteThis 0, AddRef 1 and Release 2, as UseTables checks.
class __declspec(dllimport) w5_interface {
 public:
  w5_interface();
  virtual void __stdcall DeleteThis() = 0;
  virtual unsigned long __stdcall AddRef();
  virtual unsigned long __stdcall Release();
  long m_refCount;
};

// The inherited three slots come first. New virtuals follow in declaration order, so the
// destructor is slot 3, At 4, AtDelete 5, AtFree 6, AtInsert 7, AtPut 8, DeleteItem 9, DeleteAll
// 10, IndexOf 11, Insert 12 and Swap 13.
class __declspec(dllimport) w5_COLLECTION : public w5_interface {
 public:
  w5_COLLECTION(int capacity, int growth);
  virtual ~w5_COLLECTION();
  virtual void __stdcall DeleteThis();
  virtual unsigned long __stdcall AddRef();
  virtual unsigned long __stdcall Release();
  virtual void* __stdcall At(int index);
  virtual bool __stdcall AtDelete(int index);
  virtual bool __stdcall AtFree(int index);
  virtual bool __stdcall AtInsert(int index, void* item);
  virtual bool __stdcall AtPut(int index, void* item);
  virtual bool __stdcall DeleteItem(void* item);
  virtual void __stdcall DeleteAll();
  virtual int __stdcall IndexOf(void* item);
  virtual int __stdcall Insert(void* item);
  virtual bool __stdcall Swap(int i, int j);
  virtual bool __stdcall IsIndexValid(int index);
  virtual void __stdcall FreeAll();
  virtual bool __stdcall FreeItem(void* item);
  virtual void* __stdcall GetByNameA(const char* name);
  virtual void* __stdcall GetByNameW(const wchar_t* name);
  static w5_COLLECTION* __stdcall Create(int capacity, int growth);
  // These fields follow the table pointer and m_refCount, at offsets 8 to 24. m_free is the
  // callback the tests expect the Free calls and the destructor to invoke for each freed item.
  void(__cdecl* m_free)(void* item);
  int m_growth;
  int m_capacity;
  void** m_items;
  int m_count;
};

// The whole object is one text pointer, so a by-value w5_STRING on our stack matches the host's
// size.
class __declspec(dllimport) w5_STRING {
 public:
  w5_STRING();
  w5_STRING(const wchar_t* text);
  w5_STRING(const char* text);
  w5_STRING(const w5_STRING& other);
  ~w5_STRING();
  w5_STRING& operator=(const wchar_t* text);
  w5_STRING& operator=(const w5_STRING& other);
  w5_STRING& operator+=(const wchar_t* text);
  int GetLength() const;
  const wchar_t* GetText() const;
  operator const wchar_t*() const;
  wchar_t* m_text;
};

// The members the three newer interfaces share (only their names are used
// here: every call below is a direct one, so the slot order does not matter).
#define W5_GAPI_MEMBERS                                                                                   \
  virtual unsigned long __stdcall GetVersion();                                                           \
  virtual bool __stdcall InitLanguage(HINSTANCE);                                                         \
  virtual HINSTANCE __stdcall GetLANG(HINSTANCE);                                                         \
  virtual const wchar_t* __stdcall LGetString(HINSTANCE, int);                                            \
  virtual const wchar_t* __stdcall LGetStringEx(HINSTANCE, int, const wchar_t*);                         \
  virtual void __stdcall w5_ASSERT(const char*, int, const char*);                                        \
  virtual bool __stdcall LoadCache(const wchar_t*);                                                       \
  virtual bool __stdcall SaveCache(const wchar_t*);                                                       \
  virtual bool __stdcall SaveFiletypeConfig(const wchar_t*);                                              \
  virtual bool __stdcall LoadFiletypeConfig(const wchar_t*);                                              \
  virtual W5RESULT __stdcall RegisterTYPE(w5_FILETYPE*);                                                  \
  virtual int __stdcall RegisterICON(int, int, int);                                                      \
  virtual int __stdcall RegisterICON(HINSTANCE, const wchar_t*, const w5_GUID&);                          \
  virtual bool __stdcall RegisterExtension(w5_PLUGIN*);                                                   \
  virtual bool __stdcall RegisterExtension(HINSTANCE, const char*, unsigned long, const wchar_t*);        \
  virtual w5_GUID __stdcall GetFileType(const wchar_t*);                                                  \
  virtual w5_GUID __stdcall GetFileTypeByFullName(const wchar_t*);                                        \
  virtual bool __stdcall GetFileTypeInfo(const w5_GUID&, w5_FILETYPE*);                                   \
  virtual bool __stdcall GetFileTypeByIndex(int, w5_FILETYPE*);                                           \
  virtual void* __stdcall GetImageList();                                                                 \
  virtual void* __stdcall EnumExtensions(unsigned long, int);                                             \
  virtual bool __stdcall GetExtensionInfo(const char*, void*);                                            \
  virtual void* __stdcall CreateExtension(const char*);                                                   \
  virtual void* __stdcall GetExtension(const char*);                                                      \
  virtual W5RESULT __stdcall Triangulate2d(const float*, int, int*);                                      \
  virtual W5RESULT __stdcall Triangulate(const float*, int, int*);                                        \
  virtual W5RESULT __stdcall SetLoadCondition(HINSTANCE, unsigned long);                                  \
  virtual w5_GUID __stdcall GetFileTypeEx(const wchar_t*, unsigned long);                                 \
  virtual void* __stdcall GetPluginInfo(HINSTANCE, int);                                                  \
  virtual W5RESULT __stdcall QueryFormatInfo(const w5_GUID&, void*);                                      \
  virtual w5_PLUGIN* __stdcall GetPlugin(const wchar_t*);                                                 \
  virtual w5_PLUGIN* __stdcall GetPlugin(HINSTANCE);                                                      \
  virtual bool __stdcall BaryCoords(const float*, const float*, const float*, const float*, float*);      \
  virtual void __stdcall FaceNormal(const float*, const float*, const float*, float*);                    \
  virtual void __stdcall FaceABCD(const float*, const float*, const float*, float*);                      \
  virtual void __stdcall FlipBytes(void*, int);                                                           \
  virtual bool __stdcall AddNotifyCALLBACK(void*, void*);                                                 \
  virtual bool __stdcall RemoveNotifyCALLBACK(void*);                                                     \
  virtual w5_PLUGIN* __stdcall LoadPlugin(const wchar_t*);                                                \
  virtual void* __stdcall CreatePicture(int, int, int);                                                   \
  virtual void __stdcall SortFileTypes(w5_COLLECTION*);                                                   \
  virtual w5_COLLECTION* __stdcall CreateSortedCollection(void*);                                         \
  virtual w5_COLLECTION* __stdcall CreateCollection();                                                    \
  virtual char* __stdcall AddSlashA(char*);                                                               \
  virtual wchar_t* __stdcall AddSlashW(wchar_t*);                                                         \
  virtual bool __stdcall GetPathFromFileW(const wchar_t*, wchar_t*);                                      \
  virtual bool __stdcall GetPathFromFileA(const char*, char*);                                            \
  virtual bool __stdcall GetSiblingFile(const wchar_t*, const wchar_t*, wchar_t*);                        \
  virtual void* __stdcall CreateMEM(unsigned long);                                                       \
  virtual void* __stdcall CreateARRAY2D(int, int, int);                                                   \
  virtual void* __stdcall CreateARRAY3D(int, int, int, int);                                              \
  virtual void* __stdcall CreateStreamW(const wchar_t*, unsigned long);                                   \
  virtual bool __stdcall TriBoxOverlap(const float*, const float*, const float*);                         \
  virtual void* __stdcall CreateParams();                                                                 \
  virtual void* __stdcall CreateStreamA(const char*, unsigned long);                                      \
  virtual void* __stdcall CreateSceneW(const wchar_t*);                                                   \
  virtual void* __stdcall CreateSceneA(const char*);                                                      \
  virtual void* __stdcall CreateSceneEx(const wchar_t*, unsigned long);                                   \
  virtual const wchar_t* __stdcall GetPropNameW(int);                                                     \
  virtual const char* __stdcall GetPropNameA(int);                                                        \
  virtual void* __stdcall GetSysHeapObject();                                                             \
  virtual W5RESULT __stdcall OnError(W5RESULT, const wchar_t*);                                           \
  virtual W5RESULT __stdcall RegisterType(w5_FILETYPE*);
// Five stubs that only the two later interfaces carry after the shared members.
#define W5_GAPI_LATER_MEMBERS              \
  virtual void __stdcall __stub_01();      \
  virtual void __stdcall __stub_02();      \
  virtual void __stdcall __stub_03();      \
  virtual void __stdcall __stub_04();      \
  virtual void __stdcall __stub_05();

// The three classes are unrelated types with the same member list, so each exports its own methods
// and table and each set is tested separately.
class __declspec(dllimport) W5_GAPI90 {
 public:
  W5_GAPI_MEMBERS
};
class __declspec(dllimport) W5_GAPI94 {
 public:
  W5_GAPI_MEMBERS
  W5_GAPI_LATER_MEMBERS
};
// This is the only member the newest interface adds, after the later stubs.
class __declspec(dllimport) W5_GAPI95 {
 public:
  W5_GAPI_MEMBERS
  W5_GAPI_LATER_MEMBERS
  virtual bool __stdcall IsOptionRegistered(const wchar_t*);
};

// The exported method tables, and members whose addresses they must hold.
extern "C" {
// These bind to the MSVC-decorated names of the host's exported virtual function tables, so they
// can be compared with the table pointers of live objects.
__declspec(dllimport) extern const void* const kGapi90Table[] __asm__("??_7W5_GAPI90@@6B@");
__declspec(dllimport) extern const void* const kGapi94Table[] __asm__("??_7W5_GAPI94@@6B@");
__declspec(dllimport) extern const void* const kGapi95Table[] __asm__("??_7W5_GAPI95@@6B@");
__declspec(dllimport) extern const void* const kCollectionTable[] __asm__("??_7w5_COLLECTION@@6B@");
__declspec(dllimport) extern const void* const kInterfaceTable[] __asm__("??_7w5_interface@@6B@");
// These are __stdcall members imported as free functions, with `this` as the first stack argument.
// They are used only for their addresses, never called.
__declspec(dllimport) unsigned long __stdcall Version90(void*) __asm__("?GetVersion@W5_GAPI90@@UAGKXZ");
__declspec(dllimport) unsigned long __stdcall Version94(void*) __asm__("?GetVersion@W5_GAPI94@@UAGKXZ");
__declspec(dllimport) unsigned long __stdcall InterfaceAddRef(void*) __asm__("?AddRef@w5_interface@@UAGKXZ");
__declspec(dllimport) unsigned long __stdcall InterfaceRelease(void*) __asm__("?Release@w5_interface@@UAGKXZ");
}

// --- Checking -----------------------------------------------------------------

namespace {

// Either "not attached", "ok", or the first failure as written by Fail.
wchar_t g_result[160] = L"not attached";

// Copies until the text ends or position 159 is reached, always writes a terminator, and leaves
// `at` on it so the next Append continues from there.
void Append(wchar_t*& at, const wchar_t* text) {
  wchar_t* const end = g_result + 159;
  while (*text && at < end) *at++ = *text++;
  *at = 0;
}

// Builds "fail <what> <owner>::<member>" from the start of g_result and returns false, which lets
// the macros `return Fail(...)`.
bool Fail(const wchar_t* what, const wchar_t* owner, const wchar_t* member) {
  wchar_t* at = g_result;
  Append(at, L"fail ");
  Append(at, what);
  Append(at, L" ");
  Append(at, owner);
  Append(at, L"::");
  Append(at, member);
  return false;
}

// Wide-string equality without the C runtime. Null equals only null, and a non-null text never
// matches a null one.
bool Same(const wchar_t* a, const wchar_t* b) {
  if (!a || !b) return a == b;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

bool IsZero(const w5_GUID& g) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&g);
  for (size_t i = 0; i < sizeof(g); ++i)
    if (bytes[i]) return false;
  return true;
}

// The first pointer-sized word of a polymorphic object is its table pointer.
const void* const* TableOf(const void* object) { return *static_cast<const void* const* const*>(object); }

// The stack pointer into `mark`.
#define W5_MARK(mark) __asm__ volatile("movl %%esp, %0" : "=r"(mark) : : "memory")
// The stack pointer into `now`, then back to `mark`: a callee that removed
// the wrong number of bytes must not take this function's frame down too.
#define W5_RESTORE(mark, now) \
  __asm__ volatile("movl %%esp, %0\n\tmovl %1, %%esp" : "=&r"(now) : "r"(mark) : "memory")
// Fails unless the stack pointer is back at `mark` (statements since then).
#define W5_SINCE(mark, owner, member)                               \
  do {                                                              \
    unsigned now_;                                                  \
    W5_RESTORE(mark, now_);                                         \
    if (now_ != (mark)) return Fail(L"stack", owner, member);       \
  } while (0)
// Evaluates the condition (the calls in it) and fails on a stack pointer
// that moved or on a false result.
#define W5_CHECK(owner, member, ...)                                \
  do {                                                              \
    unsigned mark_;                                                 \
    W5_MARK(mark_);                                                 \
    bool ok_ = (__VA_ARGS__);                                       \
    W5_SINCE(mark_, owner, member);                                 \
    if (!ok_) return Fail(L"value", owner, member);                 \
  } while (0)

constexpr w5_GUID kGuid = {0x3A5D0C01, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
// This is not const, because GetFileTypeInfo and GetFileTypeByIndex receive it as an output.
// IconGuid and TypeGuid both hold kGuid.
w5_FILETYPE g_type = {0, 0x801, L"mkr", L"Maker type", kGuid, {0}, kGuid};
const float kPoint[3] = {0, 0, 0};
// These are output buffers for the geometry calls; only the stack and the results are checked, not
// their contents.
float g_out[4];
int g_indices[8];
char g_narrow[16];
wchar_t g_wide[16];
const wchar_t kFallback[] = L"fallback";

// Every member the three newer interfaces share, by a direct call. The
// registrations go to the probe's record; a stub answers 0, -8 (a few
// W5RESULTs) or a zero GUID.
template <class Api>
bool UseInterface(Api* api, const wchar_t* owner, HINSTANCE self) {
  // Each `api->Api::` call names the class explicitly, so it goes to that class's imported member
  // directly rather than through the object's table.
  W5_CHECK(owner, L"GetVersion", api->Api::GetVersion() == 0);
  W5_CHECK(owner, L"InitLanguage", !api->Api::InitLanguage(self));
  W5_CHECK(owner, L"GetLANG", api->Api::GetLANG(self) == self);
  // This plug-in has no language resource, so the host's fixed text is expected.
  W5_CHECK(owner, L"LGetString", Same(api->Api::LGetString(self, 1), L"No language resource"));
  W5_CHECK(owner, L"LGetStringEx", api->Api::LGetStringEx(self, 7, kFallback) == kFallback);
  // A void call joined to true by the comma operator, so only the stack pointer is checked; the
  // same form is used for FaceNormal, FlipBytes and the other void members.
  W5_CHECK(owner, L"w5_ASSERT", (api->Api::w5_ASSERT("maker_abi.cpp", 1, "x"), true));
  W5_CHECK(owner, L"LoadCache", !api->Api::LoadCache(L"cache"));
  W5_CHECK(owner, L"SaveCache", !api->Api::SaveCache(L"cache"));
  W5_CHECK(owner, L"SaveFiletypeConfig", !api->Api::SaveFiletypeConfig(L"types"));
  W5_CHECK(owner, L"LoadFiletypeConfig", !api->Api::LoadFiletypeConfig(L"types"));
  // RegisterTYPE and RegisterType expect different answers, 1 here and 0 at the end, although both
  // are given the same type.
  W5_CHECK(owner, L"RegisterTYPE", api->Api::RegisterTYPE(&g_type) == 1);
  W5_CHECK(owner, L"RegisterICON(int, int, int)", api->Api::RegisterICON(1, 2, 3) == 0);
  W5_CHECK(owner, L"RegisterICON", api->Api::RegisterICON(self, L"icon", kGuid) == 0);  // no image list here
  W5_CHECK(owner, L"RegisterExtension(w5_PLUGIN*)", !api->Api::RegisterExtension(static_cast<w5_PLUGIN*>(nullptr)));
  W5_CHECK(owner, L"RegisterExtension", api->Api::RegisterExtension(self, "mkr", 5, L"Maker"));
  W5_CHECK(owner, L"GetFileType", IsZero(api->Api::GetFileType(L"a.mkr")));
  W5_CHECK(owner, L"GetFileTypeByFullName", IsZero(api->Api::GetFileTypeByFullName(L"a.mkr")));
  W5_CHECK(owner, L"GetFileTypeInfo", !api->Api::GetFileTypeInfo(kGuid, &g_type));
  W5_CHECK(owner, L"GetFileTypeByIndex", !api->Api::GetFileTypeByIndex(0, &g_type));
  W5_CHECK(owner, L"GetImageList", api->Api::GetImageList() == nullptr);
  W5_CHECK(owner, L"EnumExtensions", api->Api::EnumExtensions(0, 0) == nullptr);
  W5_CHECK(owner, L"GetExtensionInfo", !api->Api::GetExtensionInfo("mkr", nullptr));
  W5_CHECK(owner, L"CreateExtension", api->Api::CreateExtension("mkr") == nullptr);
  W5_CHECK(owner, L"GetExtension", api->Api::GetExtension("mkr") == nullptr);
  W5_CHECK(owner, L"Triangulate2d", api->Api::Triangulate2d(kPoint, 1, g_indices) == -8);
  W5_CHECK(owner, L"Triangulate", api->Api::Triangulate(kPoint, 1, g_indices) == -8);
  // The W5RESULT of SetLoadCondition must be -1.
  W5_CHECK(owner, L"SetLoadCondition", api->Api::SetLoadCondition(self, 1) == -1);
  W5_CHECK(owner, L"GetFileTypeEx", IsZero(api->Api::GetFileTypeEx(L"a.mkr", 0)));
  W5_CHECK(owner, L"GetPluginInfo", api->Api::GetPluginInfo(self, 0) == nullptr);
  W5_CHECK(owner, L"QueryFormatInfo", api->Api::QueryFormatInfo(kGuid, nullptr) == -8);
  W5_CHECK(owner, L"GetPlugin(const wchar_t*)", api->Api::GetPlugin(L"a.w5p") == nullptr);
  W5_CHECK(owner, L"GetPlugin", api->Api::GetPlugin(self) == nullptr);
  W5_CHECK(owner, L"BaryCoords", !api->Api::BaryCoords(kPoint, kPoint, kPoint, kPoint, g_out));
  W5_CHECK(owner, L"FaceNormal", (api->Api::FaceNormal(kPoint, kPoint, kPoint, g_out), true));
  W5_CHECK(owner, L"FaceABCD", (api->Api::FaceABCD(kPoint, kPoint, kPoint, g_out), true));
  W5_CHECK(owner, L"FlipBytes", (api->Api::FlipBytes(g_out, 4), true));
  W5_CHECK(owner, L"AddNotifyCALLBACK", !api->Api::AddNotifyCALLBACK(nullptr, nullptr));
  W5_CHECK(owner, L"RemoveNotifyCALLBACK", !api->Api::RemoveNotifyCALLBACK(nullptr));
  W5_CHECK(owner, L"LoadPlugin", api->Api::LoadPlugin(L"a.w5p") == nullptr);
  W5_CHECK(owner, L"CreatePicture", api->Api::CreatePicture(1, 1, 24) == nullptr);
  W5_CHECK(owner, L"SortFileTypes", (api->Api::SortFileTypes(nullptr), true));
  W5_CHECK(owner, L"CreateSortedCollection", api->Api::CreateSortedCollection(nullptr) == nullptr);
  w5_COLLECTION* created = nullptr;
  // The created collection must carry the exported table and a capacity of 32. Its single
  // reference is released at once, and Release must answer 0.
  W5_CHECK(owner, L"CreateCollection",
           (created = api->Api::CreateCollection()) && TableOf(created) == kCollectionTable &&
               created->m_capacity == 32 && created->Release() == 0);
  g_narrow[0] = 'a', g_narrow[1] = 0;
  // "a" must become "a\\" in place, with AddSlashA returning the same buffer.
  W5_CHECK(owner, L"AddSlashA", api->Api::AddSlashA(g_narrow) == g_narrow && g_narrow[1] == '\\' && !g_narrow[2]);
  g_wide[0] = L'a', g_wide[1] = 0;
  W5_CHECK(owner, L"AddSlashW", api->Api::AddSlashW(g_wide) == g_wide && Same(g_wide, L"a\\"));
  W5_CHECK(owner, L"GetPathFromFileW", api->Api::GetPathFromFileW(L"C:\\p\\a.w5p", g_wide) && Same(g_wide, L"C:\\p"));
  // "C:\\p\\a.w5p" must give "C:\\p": 'p' at index 3 and the terminator at 4.
  W5_CHECK(owner, L"GetPathFromFileA",
           api->Api::GetPathFromFileA("C:\\p\\a.w5p", g_narrow) && g_narrow[3] == 'p' && !g_narrow[4]);
  W5_CHECK(owner, L"GetSiblingFile", !api->Api::GetSiblingFile(L"a", L"b", g_wide));
  W5_CHECK(owner, L"CreateMEM", api->Api::CreateMEM(16) == nullptr);
  W5_CHECK(owner, L"CreateARRAY2D", api->Api::CreateARRAY2D(1, 1, 4) == nullptr);
  W5_CHECK(owner, L"CreateARRAY3D", api->Api::CreateARRAY3D(1, 1, 1, 4) == nullptr);
  W5_CHECK(owner, L"CreateStreamW", api->Api::CreateStreamW(L"a", 0) == nullptr);
  W5_CHECK(owner, L"TriBoxOverlap", !api->Api::TriBoxOverlap(kPoint, kPoint, kPoint));
  W5_CHECK(owner, L"CreateParams", api->Api::CreateParams() == nullptr);
  W5_CHECK(owner, L"CreateStreamA", api->Api::CreateStreamA("a", 0) == nullptr);
  W5_CHECK(owner, L"CreateSceneW", api->Api::CreateSceneW(L"a") == nullptr);
  W5_CHECK(owner, L"CreateSceneA", api->Api::CreateSceneA("a") == nullptr);
  W5_CHECK(owner, L"CreateSceneEx", api->Api::CreateSceneEx(L"a", 0) == nullptr);
  W5_CHECK(owner, L"GetPropNameW", api->Api::GetPropNameW(0) == nullptr);
  W5_CHECK(owner, L"GetPropNameA", api->Api::GetPropNameA(0) == nullptr);
  W5_CHECK(owner, L"GetSysHeapObject", api->Api::GetSysHeapObject() == nullptr);
  W5_CHECK(owner, L"OnError", api->Api::OnError(-1, L"error") == -8);
  W5_CHECK(owner, L"RegisterType", api->Api::RegisterType(&g_type) == 0);
  return true;
}

// This is instantiated only for W5_GAPI94 and W5_GAPI95, the classes that declare the five stubs.
template <class Api>
bool UseLaterStubs(Api* api, const wchar_t* owner) {
  W5_CHECK(owner, L"__stub_01", (api->Api::__stub_01(), true));
  W5_CHECK(owner, L"__stub_02", (api->Api::__stub_02(), true));
  W5_CHECK(owner, L"__stub_03", (api->Api::__stub_03(), true));
  W5_CHECK(owner, L"__stub_04", (api->Api::__stub_04(), true));
  W5_CHECK(owner, L"__stub_05", (api->Api::__stub_05(), true));
  return true;
}

bool UseOptions(W5_GAPI95* api) {
  W5_CHECK(L"W5_GAPI95", L"IsOptionRegistered", !api->W5_GAPI95::IsOptionRegistered(L"option"));
  return true;
}

// The interface object we were given is a W5_GAPI95 (we answer 0x95), and the
// other exported tables hold the exported members.
bool UseTables(void* api) {
  const wchar_t* owner = L"tables";
  // We answer version 0x95, so the object handed to attach must use the 0x95 table.
  W5_CHECK(owner, L"W5_GAPI95", TableOf(api) == kGapi95Table);
  // Slot 0 of both of these tables must be GetVersion of that class.
  W5_CHECK(owner, L"W5_GAPI90", kGapi90Table[0] == reinterpret_cast<const void*>(&Version90));
  W5_CHECK(owner, L"W5_GAPI94", kGapi94Table[0] == reinterpret_cast<const void*>(&Version94));
  // Slots 1 and 2 of the base table must be the base AddRef and Release.
  W5_CHECK(owner, L"w5_interface", kInterfaceTable[1] == reinterpret_cast<const void*>(&InterfaceAddRef) &&
                                       kInterfaceTable[2] == reinterpret_cast<const void*>(&InterfaceRelease));
  return true;
}

// Counts m_free calls, so each test can tell freeing operations from ones that only drop a
// pointer.
int g_freed = 0;
void __cdecl CountFreed(void*) { ++g_freed; }
int g_items[4];

// Held by value: the constructor, direct calls of every method, and the
// destructor by its exported name at the end of the scope.
bool UseCollectionByValue() {
  const wchar_t* owner = L"w5_COLLECTION";
  g_freed = 0;
  unsigned mark;
  W5_MARK(mark);
  {
    // Capacity 2 and growth 1, so the third item forces growth to 3.
    w5_COLLECTION local(2, 1);
    // Checks the stack pointer after the imported constructor alone.
    W5_SINCE(mark, owner, L"w5_COLLECTION(int, int)");
    W5_CHECK(owner, L"w5_COLLECTION(int, int)", local.m_refCount == 1 && local.m_capacity == 2 && !local.m_count);
    local.m_free = CountFreed;
    W5_CHECK(owner, L"Insert", local.Insert(&g_items[0]) == 0 && local.Insert(&g_items[1]) == 1);
    // Before the call the order is 0 1; inserting items[2] at the front gives 2 0 1, and the
    // capacity grows from 2 to 3.
    W5_CHECK(owner, L"AtInsert", local.AtInsert(0, &g_items[2]) && local.m_capacity == 3);  // 2 0 1
    // Index 3 is past the three items and must yield null.
    W5_CHECK(owner, L"At", local.At(1) == &g_items[0] && local.At(3) == nullptr);
    W5_CHECK(owner, L"IndexOf", local.IndexOf(&g_items[1]) == 2 && local.IndexOf(&g_items[3]) == -1);
    W5_CHECK(owner, L"AtPut", local.AtPut(2, &g_items[3]) && !local.AtPut(3, &g_items[3]));  // 2 0 3
    W5_CHECK(owner, L"Swap", local.Swap(0, 2) && local.At(0) == &g_items[3]);                // 3 0 2
    W5_CHECK(owner, L"IsIndexValid", local.IsIndexValid(2) && !local.IsIndexValid(3));
    // AtDelete removes an item without calling m_free.
    W5_CHECK(owner, L"AtDelete", local.AtDelete(1) && local.m_count == 2 && g_freed == 0);  // 3 2
    W5_CHECK(owner, L"AtFree", local.AtFree(0) && g_freed == 1);                            // 2
    W5_CHECK(owner, L"FreeItem", local.FreeItem(&g_items[2]) && g_freed == 2 && !local.m_count);
    W5_CHECK(owner, L"DeleteItem", local.Insert(&g_items[0]) == 0 && local.DeleteItem(&g_items[0]) && g_freed == 2);
    // DeleteAll empties the collection without freeing, so g_freed stays 2.
    W5_CHECK(owner, L"DeleteAll", (local.Insert(&g_items[0]), local.DeleteAll(), !local.m_count && g_freed == 2));
    // FreeAll calls m_free on the item it removes, raising g_freed to 3.
    W5_CHECK(owner, L"FreeAll", (local.Insert(&g_items[0]), local.FreeAll(), !local.m_count && g_freed == 3));
    W5_CHECK(owner, L"GetByNameA", local.GetByNameA("a") == nullptr);
    W5_CHECK(owner, L"GetByNameW", local.GetByNameW(L"a") == nullptr);
    W5_CHECK(owner, L"AddRef", local.AddRef() == 2);
    W5_CHECK(owner, L"Release", local.Release() == 1);
    // The item left here must be freed by the destructor, for 4 in all.
    W5_CHECK(owner, L"Insert", local.Insert(&g_items[1]) == 0);  // for the destructor to free
    // The mark is taken again, so that the check after the scope covers only the destructor.
    W5_MARK(mark);
  }
  W5_SINCE(mark, owner, L"~w5_COLLECTION");
  return g_freed == 4 || Fail(L"value", owner, L"~w5_COLLECTION");
}

// Static storage that is sized and aligned for one collection, for placement new.
alignas(4) unsigned char g_storage[sizeof(w5_COLLECTION)];

// Made by the host or with new; destroyed through the table (slot 3: `delete`
// passes 1, an explicit destructor call 0) or through DeleteThis and Release.
bool UseCollectionOnTheHeap() {
  const wchar_t* owner = L"w5_COLLECTION";
  g_freed = 0;
  w5_COLLECTION* c = nullptr;
  W5_CHECK(owner, L"new", (c = new w5_COLLECTION(4, 4)) && TableOf(c) == kCollectionTable);
  c->m_free = CountFreed;
  W5_CHECK(owner, L"Insert", c->Insert(&g_items[0]) == 0 && c->Insert(&g_items[1]) == 1);
  // Deleting goes through table slot 3 with flag 1, which frees both items and the memory.
  W5_CHECK(owner, L"delete", (delete c, g_freed == 2));

  w5_COLLECTION* placed = nullptr;
  W5_CHECK(owner, L"w5_COLLECTION(int, int)", (placed = new (g_storage) w5_COLLECTION(1, 1)) != nullptr);
  placed->m_free = CountFreed;
  W5_CHECK(owner, L"Insert", placed->Insert(&g_items[2]) == 0);
  // The explicit destructor call passes flag 0, so the static storage is not handed to the heap;
  // it frees items[2], for 3.
  W5_CHECK(owner, L"~w5_COLLECTION()", (placed->~w5_COLLECTION(), g_freed == 3));

  W5_CHECK(owner, L"new", (c = new w5_COLLECTION(1, 1)) != nullptr);
  c->m_free = CountFreed;
  // The direct DeleteThis call must destroy the collection and free items[3], for 4.
  W5_CHECK(owner, L"DeleteThis", (c->Insert(&g_items[3]), c->w5_COLLECTION::DeleteThis(), g_freed == 4));

  // The static factory must return a collection with the exported table, the given capacity and
  // growth, and one reference.
  W5_CHECK(owner, L"Create", (c = w5_COLLECTION::Create(8, 2)) && TableOf(c) == kCollectionTable &&
                                 c->m_capacity == 8 && c->m_growth == 2 && c->m_refCount == 1);
  c->m_free = CountFreed;
  // The last Release destroys the collection and frees items[0], for 5.
  W5_CHECK(owner, L"Release", (c->Insert(&g_items[0]), c->Release() == 0 && g_freed == 5));
  return true;
}

bool UseString() {
  const wchar_t* owner = L"w5_STRING";
  unsigned mark;
  W5_MARK(mark);
  {
    // A W5_SINCE follows each constructor, so a wrong stack cleanup is blamed on the right
    // overload.
    w5_STRING empty;
    W5_SINCE(mark, owner, L"w5_STRING()");
    w5_STRING wide(L"abc");
    W5_SINCE(mark, owner, L"w5_STRING(const wchar_t*)");
    w5_STRING narrow("de");
    W5_SINCE(mark, owner, L"w5_STRING(const char*)");
    w5_STRING copy(wide);
    W5_SINCE(mark, owner, L"w5_STRING(const w5_STRING&)");
    W5_CHECK(owner, L"GetLength", empty.GetLength() == 0 && wide.GetLength() == 3);
    W5_CHECK(owner, L"GetText", Same(empty.GetText(), L"") && Same(narrow.GetText(), L"de"));
    W5_CHECK(owner, L"operator+=", &(copy += L"!") == &copy && Same(copy.GetText(), L"abc!"));
    // After `copy += L"!"` the copy holds "abc!", so assigning it gives length 4.
    W5_CHECK(owner, L"operator=(const w5_STRING&)", &(empty = copy) == &empty && empty.GetLength() == 4);
    W5_CHECK(owner, L"operator=(const wchar_t*)", &(narrow = L"xyz") == &narrow);
    // Passing a w5_STRING to Same goes through its conversion operator.
    W5_CHECK(owner, L"operator const wchar_t*", Same(narrow, L"xyz") && Same(wide, L"abc"));
    W5_MARK(mark);
  }
  // Only the four destructors run between the mark taken inside the scope and this check.
  W5_SINCE(mark, owner, L"~w5_STRING");
  return true;
}

int g_deleted = 0;

// A plug-in object on the host's reference-counting base class.
class Counted final : public w5_interface {
 public:
  // Our override counts the call and frees the object with this file's heap-based delete.
  void __stdcall DeleteThis() override {
    ++g_deleted;
    delete this;
  }
};

bool UseInterfaceBase() {
  const wchar_t* owner = L"w5_interface";
  Counted* object = nullptr;
  // The base constructor must start the count at 1.
  W5_CHECK(owner, L"w5_interface()", (object = new Counted) && object->m_refCount == 1);
  W5_CHECK(owner, L"AddRef", object->w5_interface::AddRef() == 2);
  W5_CHECK(owner, L"Release", object->w5_interface::Release() == 1 && g_deleted == 0);
  // Releasing the last reference must call our DeleteThis, which is seen as g_deleted becoming 1.
  W5_CHECK(owner, L"Release", object->w5_interface::Release() == 0 && g_deleted == 1);  // through DeleteThis
  return true;
}

}  // namespace

// There is no C runtime to start up, so the entry point just returns 1 to let the load go on.
extern "C" int __stdcall DllMain(HINSTANCE, unsigned long, void*) { return 1; }

extern "C" uint32_t __stdcall W5DLLFunc(uint32_t request, uintptr_t a1, uintptr_t a2) {
  switch (request) {
    case 0x10:  // the API version
      return 0x95;
    case 0x01: {  // attach: the host interface and our module
      void* api = reinterpret_cast<void*>(a1);
      HINSTANCE self = reinterpret_cast<HINSTANCE>(a2);
      // Runs in order and stops at the first failed check, whose text stays in g_result. W5_GAPI90
      // gets no stub check, because it declares none.
      bool ok = UseInterface(static_cast<W5_GAPI90*>(api), L"W5_GAPI90", self) &&
                UseInterface(static_cast<W5_GAPI94*>(api), L"W5_GAPI94", self) &&
                UseInterface(static_cast<W5_GAPI95*>(api), L"W5_GAPI95", self) &&
                UseLaterStubs(static_cast<W5_GAPI94*>(api), L"W5_GAPI94") &&
                UseLaterStubs(static_cast<W5_GAPI95*>(api), L"W5_GAPI95") &&
                UseOptions(static_cast<W5_GAPI95*>(api)) && UseTables(api) && UseCollectionByValue() &&
                UseCollectionOnTheHeap() && UseString() && UseInterfaceBase();
      if (ok) {
        wchar_t* at = g_result;
        // "ok" is written from the start of g_result, replacing "not attached".
        Append(at, L"ok");
      }
      // Attach answers 1 whatever the outcome; the result is read through the description.
      return 1;
    }
    case 0x21: {  // the description
      wchar_t* to = reinterpret_cast<wchar_t*>(a1);
      // Copies g_result into the host's buffer up to and including its terminator.
      for (const wchar_t* from = g_result; (*to++ = *from++) != 0;) {
      }
      return 1;
    }
  }
  // Every other request, such as the version text, answers 0.
  return 0;
}
