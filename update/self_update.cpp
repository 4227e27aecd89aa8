#include "update/self_update.h"

#include "app/log.h"

// The updater program is not carried yet: the run says so and goes on without it.
void SelfUpdate(const std::wstring& seeAlso, const std::wstring& commandLine) {
  LogLineW(L"!!! A newer Tessary is available at %s; replacing this program is not part of this build, so the "
           L"products are not updated (command line \"%s\")\n",
           seeAlso.c_str(), commandLine.c_str());
}

UpdaterStart StartUpdater(const wchar_t* seeAlso, const wchar_t* commandLine, bool restart) {
  LogLineW(L"!!! Restarting as administrator is not part of this build (%s, \"%s\")\n", seeAlso ? seeAlso : L"",
           commandLine ? commandLine : L"");
  return UpdaterStart::kNotStarted;
}
