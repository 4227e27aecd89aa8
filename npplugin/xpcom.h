// The browser's component object model as this library and its test browser
// use it, declared from the model's public description: the base interface,
// the string container and its functions, and the slots of the DOM objects
// the plug-in calls. Interface methods use the system's calling convention
// (stdcall on 32-bit Windows); the string functions use the C one.
#pragma once
#include <windows.h>

#include <cstdint>

typedef uint32_t nsresult;
typedef GUID nsIID;
typedef int32_t PRBool;
typedef wchar_t PRUnichar;

constexpr nsresult NS_OK = 0;
constexpr nsresult NS_ERROR_FAILURE = 0x80004005;
constexpr nsresult NS_ERROR_NOT_IMPLEMENTED = 0x80004001;
constexpr nsresult NS_ERROR_NO_INTERFACE = 0x80004002;
constexpr nsresult NS_ERROR_NULL_POINTER = 0x80004003;
constexpr nsresult NS_ERROR_OUT_OF_MEMORY = 0x8007000E;

#define NS_METHOD_(type) virtual type STDMETHODCALLTYPE

// No virtual destructor: it would add slots the browser does not know.
class nsISupports {
 public:
  NS_METHOD_(nsresult) QueryInterface(const nsIID& iid, void** result) = 0;
  NS_METHOD_(uint32_t) AddRef() = 0;
  NS_METHOD_(uint32_t) Release() = 0;

 protected:
  ~nsISupports() = default;
};

// {00000000-0000-0000-C000-000000000046}
constexpr nsIID kISupportsIid = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {986C11D0-F340-11D4-9075-0010A4E73D9A}
constexpr nsIID kIClassInfoIid = {0x986C11D0, 0xF340, 0x11D4, {0x90, 0x75, 0x00, 0x10, 0xA4, 0xE7, 0x3D, 0x9A}};
// {0DAD9E8C-A12D-4DCB-9A6F-7D09839356E1}
constexpr nsIID kISecurityCheckedComponentIid = {0x0DAD9E8C, 0xA12D, 0x4DCB,
                                                 {0x9A, 0x6F, 0x7D, 0x09, 0x83, 0x93, 0x56, 0xE1}};
// {A6CF9084-15B3-11D2-932E-00805F8ADD32}
constexpr nsIID kIDOMHTMLDocumentIid = {0xA6CF9084, 0x15B3, 0x11D2, {0x93, 0x2E, 0x00, 0x80, 0x5F, 0x8A, 0xDD, 0x32}};

// Slots of the DOM interfaces the plug-in calls: the element's owner
// document and attribute, the HTML document's address.
constexpr int kNodeGetOwnerDocumentSlot = 14;    // (nsIDOMDocument** out)
constexpr int kElementGetAttributeSlot = 29;     // (const nsAString& name, nsAString& value)
constexpr int kHTMLDocumentGetURLSlot = 49;      // (nsAString& url)

// The browser's string: opaque to the plug-in, made and read only through
// the component library's functions.
struct nsAString;
struct nsStringContainer {
  void* d1;
  uint32_t d2;
  uint32_t d3;
};
inline nsAString* AsString(nsStringContainer* c) { return reinterpret_cast<nsAString*>(c); }

// The component library that exports the string functions, by name.
constexpr wchar_t kComponentLibrary[] = L"xpcom.dll";
typedef nsresult(__cdecl* NS_StringContainerInitFunc)(nsStringContainer* container);
typedef void(__cdecl* NS_StringContainerFinishFunc)(nsStringContainer* container);
// Returns the length; *data need not be terminated unless *terminated says so.
typedef uint32_t(__cdecl* NS_StringGetDataFunc)(const nsAString* text, const PRUnichar** data, PRBool* terminated);
// length UINT32_MAX: up to the terminator.
typedef nsresult(__cdecl* NS_StringSetDataFunc)(nsAString* text, const PRUnichar* data, uint32_t length);
typedef nsresult(__cdecl* NS_StringCopyFunc)(nsAString* destination, const nsAString* source);

// The interface method in a slot of a component object's table.
template <typename Method>
Method SlotOf(const void* object, int slot) {
  return reinterpret_cast<Method>((*static_cast<void* const* const*>(object))[slot]);
}
