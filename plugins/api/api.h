// The host API that plug-ins receive at attach: five interface objects, one
// per interface version, living for the whole run (plug-ins must neither keep
// nor release them). Methods run on the thread that describes the plug-in.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <cstdint>

#include "plugins/api/slots.h"

// The interface object for a plug-in API version: up to 0x8B W5_API8B,
// 0x8C-0x8D W5_API8D, 0x8E-0x92 W5_API90, 0x93-0x94 W5_API94, above W5_API95.
void* HostApiObject(uint32_t apiVersion);
void* HostInterfaceObject(HostInterface which);
HostInterface HostInterfaceFor(uint32_t apiVersion);

// The main window's image list that RegisterICON appends to. Without one
// (unattended runs) icons are not recorded and RegisterICON returns 0.
void SetSharedImageList(HIMAGELIST list);
HIMAGELIST SharedImageList();
// Adds an icon to the shared image list for RegisterICON, which runs on the
// probe thread; the main window hands it to the thread that owns the list.
// Null: added directly. Returns the new image's index, or -1.
using IconAdder = int (*)(HICON icon);
void SetIconAdder(IconAdder adder);

// Where a malformed language resource is reported: ShowError unless replaced.
using LanguageErrorSink = void (*)(const wchar_t* text);
void SetLanguageErrorSink(LanguageErrorSink sink);

// The application GUIDs handed out by GetApplicationGuid when the current
// product is not in the built-in table: by the product's API range, or with
// no current product.
extern const GUID kApplicationGuidNoProduct;
extern const GUID kApplicationGuidBefore90;
extern const GUID kApplicationGuidFrom90;
