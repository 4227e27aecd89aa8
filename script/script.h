// Install scripts ("tessary.csc"): an XML file that an update carries to test
// the machine, ask the user, copy, create and delete files, set registry
// values and run programs. Install mode runs during an installation with a
// journal and saved copies; change mode (the `script` command word) runs the
// script an installation left in a product's folder, where commands that
// change files do nothing. Main thread only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/xml_reader.h"

class InstallJournal;
class StagedSet;

struct ScriptContext {
  bool InstallMode = false;
  std::wstring SourceFolder;  // the staging folder, ending in "\"; install mode only
  std::wstring TargetFolder;  // the product's folder, ending in "\"
  std::wstring BackupFolder;  // ending in "\"; install mode only
  InstallJournal* Journal = nullptr;
  const StagedSet* Staged = nullptr;  // install mode: the files the script may take from the staging folder
  std::wstring Error;         // one line per failed file installation; set means failed
  int32_t MessageResult = 1;  // the button that closed the last Message box
};

// Runs the script file. False when the file could not be opened (nothing
// ran). `sourceFolder` empty means change mode. A failed run hands its error
// text back through `error`.
bool RunScriptFile(const std::wstring& path, bool checkHeader, const std::wstring& sourceFolder,
                   const std::wstring& targetFolder, InstallJournal* journal, const std::wstring& backupFolder,
                   std::wstring* error, const StagedSet* staged = nullptr);

// The sections of the root, then the blocks; true when no file installation
// failed. Blocks nest to any depth without using the stack.
bool RunSections(ScriptContext& context, const XmlNode* root);
bool RunBlock(ScriptContext& context, const XmlNode* element);

// The registry values ("key\\name" under HKEY_CURRENT_USER) that the script
// file's SetRegistry elements name for the current product, under any
// condition; what an installation records before it runs the script, so that
// undoing it changes no other value.
std::vector<std::wstring> ScriptRegistryValues(const std::wstring& path);

// The `script` command word: each product's "tessary.csc" in its own folder,
// run in change mode with the product as the current one.
void RunProductScripts();
