// Whether a path that an update site names (a manifest entry's name, a
// product's base folder, a file's location) may be used on this machine: it
// must stay inside the folder it is joined to. Pure text rules, free of Win32
// calls, so that any site's names can be checked (and fuzzed) the same way.
#pragma once
#include <string>

// Why the relative path (components separated by "/" or "\") would reach
// outside its folder or name something that is not a plain file there; null
// when it is safe. Refused: an empty path or component, "." and "..", a drive
// ("C:"), a leading separator, ":" anywhere (streams), control characters and
// the characters Windows does not allow in names, a component ending in a
// blank or a dot, and device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also
// with an extension: "nul.txt").
const wchar_t* UnsafeSitePath(const std::wstring& path);
