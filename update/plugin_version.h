// The version an installed plug-in reports of itself, for the update check:
// loaded for a moment through the probe's guard and unloaded. Main thread.
#pragma once
#include <cstdint>
#include <string>

bool ReadInstalledPluginVersion(const std::wstring& path, std::wstring* version, uint32_t* error);
