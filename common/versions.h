// The one ordering of version texts: numbers compared numerically component by
// component ("2.10" > "2.9", "5.0" == "5.00"), the rest of a component by the
// locale-aware comparison. Either text may be null.
// Self-contained (Windows and C headers only): the updater compiles it in.
#pragma once

// > 0 when a is newer, < 0 when b is newer, 0 when equal.
int CompareVersions(const wchar_t* a, const wchar_t* b);
