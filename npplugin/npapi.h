// The browser plug-in interface as this library and its test browser use it,
// declared from the interface's public description. Plug-in and browser
// functions use the compiler's default calling convention; the library's
// NP_* exports use the system's (stdcall on 32-bit Windows).
#pragma once
#include <windows.h>

#include <cstdint>

typedef int16_t NPError;
typedef int16_t NPReason;
typedef unsigned char NPBool;
typedef char* NPMIMEType;

constexpr NPError NPERR_NO_ERROR = 0;
constexpr NPError NPERR_GENERIC_ERROR = 1;
constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
constexpr NPError NPERR_MODULE_LOAD_FAILED_ERROR = 4;
constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;

enum { NP_EMBED = 1, NP_FULL = 2 };
enum { NP_NORMAL = 1 };  // stream type

struct NPP_t {
  void* pdata;  // the plug-in's
  void* ndata;  // the browser's
};
typedef NPP_t* NPP;

struct NPSavedData {
  int32_t len;
  void* buf;
};

struct NPRect {
  uint16_t top, left, bottom, right;
};

enum NPWindowType { NPWindowTypeWindow = 1, NPWindowTypeDrawable = 2 };

struct NPWindow {
  void* window;  // HWND for a windowed instance
  int32_t x, y;
  uint32_t width, height;
  NPRect clipRect;
  NPWindowType type;
};

struct NPStream {
  void* pdata;
  void* ndata;
  const char* url;
  uint32_t end;
  uint32_t lastmodified;
  void* notifyData;
  const char* headers;
};

struct NPPrint;  // passed through, never read

enum NPPVariable {
  NPPVpluginScriptableInstance = 10,
  NPPVpluginScriptableIID = 11,
};
enum NPNVariable {
  NPNVDOMElement = 11,
};

typedef NPError (*NPP_NewProc)(NPMIMEType, NPP, uint16_t, int16_t, char**, char**, NPSavedData*);
typedef NPError (*NPP_DestroyProc)(NPP, NPSavedData**);
typedef NPError (*NPP_SetWindowProc)(NPP, NPWindow*);
typedef NPError (*NPP_NewStreamProc)(NPP, NPMIMEType, NPStream*, NPBool, uint16_t*);
typedef NPError (*NPP_DestroyStreamProc)(NPP, NPStream*, NPReason);
typedef void (*NPP_StreamAsFileProc)(NPP, NPStream*, const char*);
typedef int32_t (*NPP_WriteReadyProc)(NPP, NPStream*);
typedef int32_t (*NPP_WriteProc)(NPP, NPStream*, int32_t, int32_t, void*);
typedef void (*NPP_PrintProc)(NPP, NPPrint*);
typedef int16_t (*NPP_HandleEventProc)(NPP, void*);
typedef void (*NPP_URLNotifyProc)(NPP, const char*, NPReason, void*);
typedef NPError (*NPP_GetValueProc)(NPP, NPPVariable, void*);
typedef NPError (*NPP_SetValueProc)(NPP, NPNVariable, void*);

struct NPPluginFuncs {
  uint16_t size;
  uint16_t version;
  NPP_NewProc newp;
  NPP_DestroyProc destroy;
  NPP_SetWindowProc setwindow;
  NPP_NewStreamProc newstream;
  NPP_DestroyStreamProc destroystream;
  NPP_StreamAsFileProc asfile;
  NPP_WriteReadyProc writeready;
  NPP_WriteProc write;
  NPP_PrintProc print;
  NPP_HandleEventProc event;
  NPP_URLNotifyProc urlnotify;
  void* javaClass;
  NPP_GetValueProc getvalue;
  NPP_SetValueProc setvalue;
};

typedef NPError (*NPN_GetURLProc)(NPP, const char* url, const char* target);
typedef void* (*NPN_MemAllocProc)(uint32_t size);
typedef void (*NPN_MemFreeProc)(void* ptr);
typedef NPError (*NPN_GetValueProc)(NPP, NPNVariable, void* value);
typedef void (*NPN_AnyProc)();  // entries this library never calls

// The browser's table up to the entries every browser of the interface's
// version 0.19 provides: 172 bytes on 32-bit Windows.
struct NPBrowserFuncs {
  uint16_t size;
  uint16_t version;
  NPN_GetURLProc geturl;
  NPN_AnyProc posturl, requestread, newstream, write, destroystream, status, uagent;
  NPN_MemAllocProc memalloc;
  NPN_MemFreeProc memfree;
  NPN_AnyProc memflush, reloadplugins;
  NPN_AnyProc getJavaEnv, getJavaPeer;
  NPN_AnyProc geturlnotify, posturlnotify;
  NPN_GetValueProc getvalue;
  NPN_AnyProc setvalue, invalidaterect, invalidateregion, forceredraw;
  NPN_AnyProc getstringidentifier, getstringidentifiers, getintidentifier, identifierisstring, utf8fromidentifier,
      intfromidentifier, createobject, retainobject, releaseobject, invoke, invokeDefault, evaluate, getproperty,
      setproperty, removeproperty, hasproperty, hasmethod, releasevariantvalue, setexception,
      pushpopupsenabledstate, poppopupsenabledstate;
};

// The smallest browser table NP_Initialize accepts, counted in 32-bit
// pointers as the interface defines it.
constexpr uint16_t kMinimumBrowserTableSize = 172;

typedef NPError(WINAPI* NP_GetEntryPointsFunc)(NPPluginFuncs*);
typedef NPError(WINAPI* NP_InitializeFunc)(NPBrowserFuncs*);
typedef NPError(WINAPI* NP_ShutdownFunc)();
