/*
 * Defines the state declared in app/globals.h. The two default base URLs hold the same site text,
 * the wide one made by prefixing L to the literal.
 */
#include "app/globals.h"

wchar_t ProgramFolder[kPathChars];
wchar_t TempFolder[kPathChars];
wchar_t BaseUrl[kPathChars];
uint32_t CommandFlags;
bool GuiMode;
bool VerboseMode;
HWND BatchWindow;
HWND MainWindow;
WString RunAfterExit;
HINSTANCE Instance;
SettingsStore Settings;

const wchar_t kDefaultBaseUrl[] = L"" TESSARY_MAKER_SITE;
const char kDefaultBaseUrlA[] = TESSARY_MAKER_SITE;
