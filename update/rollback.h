// Undoing an installation from its journal. Main thread only.
#pragma once
#include <string>

// Undoes every entry of the journal, newest first, so that a file changed
// several times ends with the content it had before the installation. A line
// cut short by a crash is passed over (its change was never made), and
// running a rollback again restores the same bytes. Each failing file
// operation may be retried by the user. On success the backup folder (the
// journal's folder) is deleted. True when every entry was undone.
//
// Only what the installation could have changed is undone: files inside the
// folder of the discovered product that owns the journal's folder, saved
// copies from that folder, and the registry values recorded when the
// installation began. Any other entry is refused, logged, and makes the
// rollback fail.
bool Rollback(const std::wstring& journalPath);
