#include <windows.h>

#include "builder/plugin_description.h"

// Interim: plug-ins are described through the probe once it is part of the
// plugins library; until then every plug-in is logged as not loaded and keeps
// its scanned data.
void DescribePluginFile(const std::wstring& fullPath, PluginSelfDescription* out) {
  (void)fullPath;
  out->loaded = false;
  out->loadError = ERROR_CALL_NOT_IMPLEMENTED;
}
