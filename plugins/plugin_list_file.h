// Reading a plug-in list file into the record store: the plug-ins it records
// are listed without loading any of them. Runs on the probe's worker thread
// (a plug-ins path that names a file) or on the UI thread (the menu's
// "Examine Plugins List..."); the probe hooks bracket it with the busy state
// and hand each record to the lists.
#pragma once

// False when the path is empty or the file cannot be opened for reading.
// Damaged lines are passed over; a file past the reader's limits is read up
// to them (plugins/plugin_list_text.h).
bool ReadPluginListFile(const wchar_t* path);
