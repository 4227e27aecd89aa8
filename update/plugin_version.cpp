#include "update/plugin_version.h"

#include <windows.h>

#include "plugins/probe.h"

bool ReadInstalledPluginVersion(const std::wstring& path, std::wstring* version, uint32_t* error) {
  PluginRecord record;
  size_t slash = path.find_last_of(L'\\');
  record.FileName.Assign(path.c_str() + (slash == std::wstring::npos ? 0 : slash + 1));
  // What the plug-in registers goes to this record, which lives only here.
  PluginRecord* previous = CurrentProbeRecord();
  SetCurrentProbeRecord(&record);
  LoadAndDescribe(record, path.c_str(), true);
  SetCurrentProbeRecord(previous);
  switch (record.LoadStatus) {
    case kPluginLoadFailed:
      *error = record.ApiVersion;  // the system's load error
      return false;
    case kPluginNoEntry:
      *error = ERROR_PROC_NOT_FOUND;
      return false;
    case kPluginApiRequestFault:
      *error = record.ExceptionCode;
      return false;
    default:
      break;
  }
  // An exception while it described itself counts as no entry function.
  if (record.ExceptionFlags != 0) {
    *error = record.ExceptionCode;
    return false;
  }
  *version = record.VersionText.str();
  return true;
}
