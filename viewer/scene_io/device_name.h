#pragma once
// Names that Windows takes for a device in whatever folder they stand.
#include <string>

// True when one path component names a device: CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM1-9 and LPT1-9 (also with superscript 1-3), in any case, with
// or without an extension and trailing blanks ("aux.bin", "nul .txt").
bool IsDeviceName(const std::wstring& component);
