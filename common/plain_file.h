// Files that a run writes in its current or its own folder ("tessary.log",
// "batout.$$$"), opened so that a link planted under their name is never
// followed: an elevated run would otherwise write, or empty, whatever file
// the link points to.
#pragma once
#include <windows.h>

// Opens `path` as an empty file for `access`, creating it when missing. A
// symbolic link or junction under that name (which is not followed), a
// folder, or a file that has other hard links is refused: the result is then
// INVALID_HANDLE_VALUE with ERROR_CANT_ACCESS_FILE. Nothing is truncated
// before those checks. The caller closes the handle.
HANDLE CreatePlainFile(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* attributes);

// Whether `path` is an existing file that CreatePlainFile would take: no
// link, no folder, no other hard links (reading it must not read another).
bool IsPlainFile(const wchar_t* path);
