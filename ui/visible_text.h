// Names and texts that plug-ins supply, made safe to show: their direction
// controls would otherwise reorder what follows them on screen (a name that
// starts with a right-to-left override shows reversed, and in the Log tab
// takes the rest of the line with it).
#pragma once
#include <string>

// True for the characters that change the direction of the text around them:
// the embeddings, overrides and isolates, their terminators and the marks.
bool IsDirectionControl(wchar_t c);
// The text with each direction control replaced by a visible mark "[U+XXXX]".
std::wstring WithVisibleControls(const wchar_t* text);
inline std::wstring WithVisibleControls(const std::wstring& text) { return WithVisibleControls(text.c_str()); }
