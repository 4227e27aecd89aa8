// The host API methods that do work (stdcall, object pointer first unless
// noted). Slots are in slots.h; registrations attach to the current probe
// record of the probe.
#pragma once
#include <windows.h>

#include <cstdint>

#include "plugins/api/w5_collection.h"
#include "plugins/api/w5_types.h"

extern "C" {
// Hands back the module unchanged; language texts are then read from that module's own "LNG"
// resource.
HINSTANCE W5_METHOD w5o_GetLANG(void* api, HINSTANCE module);
// The text stays owned by the host's language table. Unknown numbers, and numbers of zero or
// below, give a placeholder text rather than null.
const wchar_t* W5_METHOD w5o_LGetString(void* api, HINSTANCE module, int32_t number);
const wchar_t* W5_METHOD w5o_LGetStringEx(void* api, HINSTANCE module, int32_t number, const wchar_t* fallback);
// Attaches to the current probe record. Returns 1, or 0 outside a describe or with a null type.
int32_t W5_METHOD w5o_RegisterTYPE(void* api, const w5_FILETYPE* fileType);
// Returns the image's index in the shared list, or 0 when nothing was added.
int32_t W5_METHOD w5o_RegisterICON(void* api, HINSTANCE module, const wchar_t* name, const w5_GUID* iconGuid);
int32_t W5_METHOD w5o_RegisterExtension(void* api, HINSTANCE module, const char* name, uint32_t kind,
                                        const wchar_t* description);
// Returns -1 and records nothing.
int32_t W5_METHOD w5o_SetLoadCondition(void* api, HINSTANCE module, uint32_t condition);
void* W5_METHOD w5o_GetPluginInfo(void* api, HINSTANCE module, int32_t index);
void* W5_METHOD w5o_GetPlugin(void* api, HINSTANCE module);
w5_COLLECTION* W5_METHOD w5o_CreateCollection(void* api);
char* W5_METHOD w5o_AddSlashA(void* api, char* text);
wchar_t* W5_METHOD w5o_AddSlashW(void* api, wchar_t* text);
int32_t W5_METHOD w5o_GetPathFromFileW(void* api, const wchar_t* path, wchar_t* folder);
int32_t W5_METHOD w5o_GetPathFromFileA(void* api, const char* path, char* folder);
// Logs the text whatever the first argument is, and returns 0.
int32_t W5_METHOD w5o_LogText(void* api, uint32_t ignored, const wchar_t* text);
// Variadic: cdecl, the caller removes the arguments.
int32_t __cdecl w5o_LogFormat(void* api, const wchar_t* format, ...);
int32_t __cdecl w5o_LogFormatEx1(void* api, uint32_t ignored, const wchar_t* format, ...);
int32_t __cdecl w5o_LogFormatEx2(void* api, uint32_t ignored1, uint32_t ignored2, const wchar_t* format, ...);
// which 0 is the plug-ins folder and 1 the executable's folder; any other value returns 0 with an
// empty buffer.
int32_t W5_METHOD w5o_GetFolderW(void* api, int32_t which, wchar_t* buffer, int32_t size);
int32_t W5_METHOD w5o_GetFolderA(void* api, int32_t which, char* buffer, int32_t size);
// The buffer must hold 39 chars.
char* W5_METHOD w5o_GuidToTextA(void* api, const w5_GUID* guid, char* buffer);
int32_t W5_METHOD w5o_TextToGuidA(void* api, w5_GUID* guid, const char* text);
char* W5_METHOD w5o_ConvertToAnsi(void* api, const wchar_t* text, char* buffer, int32_t size);
wchar_t* W5_METHOD w5o_ConvertToWide(void* api, const char* text, wchar_t* buffer, int32_t size);
int32_t W5_METHOD w5o_ReadSettingString(void* api, const w5_GUID* guid, const char* path, char* buffer, int32_t size);
int32_t W5_METHOD w5o_WriteSettingString(void* api, const w5_GUID* guid, const char* path, const char* text);
int32_t W5_METHOD w5o_ReadSettingSize(void* api, const w5_GUID* guid, const char* path);
// Its float result is why its slots are kSlotFloat; the setting is not read, and the fallback is
// returned.
float W5_METHOD w5o_ReadSettingFloat(void* api, const w5_GUID* guid, const char* path, float fallback);
int32_t W5_METHOD w5o_GetApplicationGuid(void* api, w5_GUID* guid);
// Points at one shared int that is reset to 0 on every call.
const int32_t* W5_METHOD w5o_GetStaticRecord(void* api);
// The NoOp methods return nothing; Zero4, False4 and Zero0 return 0.
void W5_METHOD w5o_NoOp2(void* api, uint32_t, uint32_t);
void W5_METHOD w5o_NoOp3(void* api, uint32_t, uint32_t, uint32_t);
void W5_METHOD w5o_NoOp4(void* api, uint32_t, uint32_t, uint32_t, uint32_t);
int32_t W5_METHOD w5o_Zero4(void* api, uint32_t, uint32_t, uint32_t, uint32_t);
int32_t W5_METHOD w5o_False4(void* api, uint32_t, uint32_t, uint32_t, uint32_t);
int32_t W5_METHOD w5o_Zero0(void* api);
}
