// "$plugin$.cfg", the file of a plug-ins folder that lists the disabled
// plug-ins and file types, and the extension-conflict marking that follows
// every change of an enabled state.
//
// The probe reads the file once (ReadPluginConfig) and asks IsPluginDisabled
// for each plug-in; RegisterTYPE asks IsFileTypeDisabled while that text is
// loaded. A change made by the user goes through SetPluginEnabled or
// SetFileTypeEnabled, which write the file at once and recompute the
// conflicts. Main thread, or the probe thread during a probe.
#pragma once
#include <windows.h>

#include <string>

#include "plugins/probe.h"

// Reads folder + "\$plugin$.cfg" (at most kMaxConfigBytes of it); false when
// there is none or it cannot be read, which leaves everything enabled.
bool ReadPluginConfig(const wchar_t* pluginsPath, std::string& text);
// Look-ups in the probe's text; false when there is no text.
bool IsPluginDisabled(const std::string* configText, const wchar_t* fileName);
bool IsFileTypeDisabled(const std::string* configText, const GUID& typeGuid);

// Writes the file of `pluginsPath` from the record store, atomically, or
// deletes it when nothing is disabled. False when the folder's file could not
// be brought to that state (read-only, in use, no such folder): the reason is
// logged and the file is left as it was.
bool WritePluginConfig(const wchar_t* pluginsPath);
// WritePluginConfig for the current plug-ins path.
bool WriteConfig();

// Recomputes ExtensionConflict of every file type: set when the type and its
// plug-in are enabled and another enabled type of an enabled plug-in shares
// an extension item with it (pieces between commas, compared unchanged but
// ignoring case). Calls the redrawFileFormatRow probe hook for each type
// whose mark changed.
void UpdateExtensionConflicts();

// A change made by the user: sets the flag, writes the file and recomputes
// the conflicts. When the file cannot be written the flag goes back to what
// it was and false comes back, so the caller can show the old state; the
// reason is in the log.
bool SetPluginEnabled(PluginRecord& plugin, bool enabled);
bool SetFileTypeEnabled(FileTypeRecord& fileType, bool enabled);
