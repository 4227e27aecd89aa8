// Entry point of tessary.exe: everything happens in RunTessary.
#include <windows.h>

#include "app/startup.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand) {
  return RunTessary(instance, commandLine, showCommand);
}
