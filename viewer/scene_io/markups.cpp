#include "viewer/scene_io/markups.h"
bool ParseMarkups(const std::string&, std::vector<MarkupRecord>& out, std::wstring& error) {
  out.clear();
  error = L"not yet";
  return false;
}
std::string WriteMarkups(const std::vector<MarkupRecord>&) { return "{\"version\":1,\"markups\":[]}\n"; }
