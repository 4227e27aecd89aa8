// A folder that only the system and administrators can write, for what an
// elevated run starts or checks: made fresh by the caller, so that nobody
// can have prepared it or what lies in it.
#pragma once
#include <string>

// Libraries are looked for in the system folder only from here on, never in
// the program's own folder nor the current one, where a user could place one.
void RestrictLibrarySearch();

// Creates "<prefix>.<process>.<counter>" under the Windows folder's "Temp"
// with a DACL that lets in only SYSTEM and Administrators and inherits
// nothing. A name that exists already (a folder, a file, a link) is never
// taken. Gives the path with a trailing backslash; false when none could be
// made.
bool CreateProtectedFolder(const wchar_t* prefix, std::wstring* path);

// Whether any folder made by CreateProtectedFolder with `prefix` is left.
bool ProtectedFoldersLeft(const wchar_t* prefix);

// Removes the folders made with `prefix` and the file `name` in each; a
// folder whose file is still in use, or that holds anything else, stays.
// Links are never followed: a link or junction under such a name is left
// alone, and each folder is held, so that nobody can put one in its place,
// while its file is deleted.
void RemoveProtectedFolders(const wchar_t* prefix, const wchar_t* name);
