/*
 * Loads one plug-in through the probe and copies the record it fills into a PluginSelfDescription.
 * The record is made current only around LoadAndDescribe, so whatever the plug-in registers while
 * loading lands in this local record. Load failure, a missing entry function and a request fault
 * return early, leaving the texts empty.
 */
#include <windows.h>

#include "app/log.h"
#include "builder/plugin_description.h"
#include "plugins/probe.h"

void DescribePluginFile(const std::wstring& fullPath, PluginSelfDescription* out) {
  PluginRecord record;
  size_t slash = fullPath.find_last_of(L'\\');
  record.FileName.Assign(fullPath.c_str() + (slash == std::wstring::npos ? 0 : slash + 1));
  // Whatever the plug-in registers through the host API goes to this record,
  // which lives only for this call.
  SetCurrentProbeRecord(&record);
  LoadAndDescribe(record, fullPath.c_str(), false);
  SetCurrentProbeRecord(nullptr);

  switch (record.LoadStatus) {
    case kPluginLoadFailed:
      // For this status the record's ApiVersion field carries the system's error code.
      out->loadError = record.ApiVersion;  // the system's error code
      return;
    case kPluginNoEntry:
      out->loadError = ERROR_PROC_NOT_FOUND;
      return;
    case kPluginApiRequestFault:
      out->loaded = true;
      out->raised = true;
      out->exceptionCode = record.ExceptionCode;
      return;
    // A fault is reported as loaded and raised, but no version, requires or dependencies are
    // copied.
    default:
      break;
  }
  out->loaded = true;
  out->raised = record.ExceptionFlags != 0;
  out->exceptionCode = record.ExceptionCode;
  out->version = record.VersionText;
  out->requires = record.Requires;
  out->dependencies = record.Dependencies;
  out->moduleName = record.ModuleName;
}
