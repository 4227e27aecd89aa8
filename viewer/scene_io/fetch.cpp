#include "viewer/scene_io/fetch.h"
bool FetchLocation(const std::wstring&, std::vector<uint8_t>& out, std::wstring& error, const FetchProgress&, uint64_t) {
  error = L"not yet";
  return false;
}
ResourceReader ResourcesBeside(const std::wstring&, uint64_t) { return {}; }
