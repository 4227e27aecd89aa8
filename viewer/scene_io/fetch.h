#pragma once
// Reads a scene or a resource from where the user named it: http and https
// through WinINet, local paths and file: URLs from the disk. Blocking; call it
// off the UI thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "viewer/scene_io/scene_loader.h"

// Called as bytes arrive; false cancels. total is 0 when unknown.
using FetchProgress = std::function<bool(uint64_t done, uint64_t total)>;

// Reads the whole location into out. Fails (with a text for the user) on any
// HTTP status but 200, on more than maxBytes, on cancel and on network errors.
bool FetchLocation(const std::wstring& location, std::vector<uint8_t>& out, std::wstring& error,
                   const FetchProgress& progress, uint64_t maxBytes);

// A reader of the files a scene names, confined below the location's folder
// or URL base: it refuses "..", absolute paths, drive letters and schemes.
ResourceReader ResourcesBeside(const std::wstring& location, uint64_t maxBytes);
