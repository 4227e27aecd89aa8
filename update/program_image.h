// Checks on a downloaded program before it may replace the running one.
// Self-contained (Windows headers only): the updater compiles it in too, to
// check again what it is handed.
#pragma once
#include <string>

// True when `image` is a whole Windows program (not a library) for the
// processor this program runs on: its headers are sound and every section
// and the signature lie inside the bytes. A download cut short, a page of
// text, or a build for another processor is not.
bool IsWholeProgramForThisMachine(const std::string& image);
