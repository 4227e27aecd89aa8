// The Log tab: lines that tessary and its plug-ins report while the window
// is open, and the lines given before it existed.
#pragma once
#include <string>
#include <vector>

// The lines of a text as the Log tab shows them: cut at every CR or LF, runs
// of line breaks count as one; a leading break gives one empty line first.
std::vector<std::wstring> SplitLogText(const wchar_t* text);

// The log sink of interactive runs: keeps the text until the Log tab's tree
// exists, then adds its lines. Any thread: other threads hand the text to the
// UI thread and wait for it.
void AddLogLineToView(const wchar_t* text);
// Adds the kept lines to the new tree (UI thread, at window creation).
void FlushPendingLogLines();
// UI thread: the part of AddLogLineToView that touches the tree.
void AppendLogText(const wchar_t* text);
