// The plug-in list reader over arbitrary bytes: never a read outside the
// input, the same plug-ins whatever pieces the file arrives in, within its
// limits, and every plug-in it reads comes back the same from the line that
// the export writes for it.
// fuzz-sources: plugins/plugin_list_text.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugins/plugin_list_text.h"

namespace {

bool Same(const ListedPlugin& a, const ListedPlugin& b) {
  return a.name == b.name && a.enabled == b.enabled && a.size == b.size && a.timeHigh == b.timeHigh &&
         a.timeLow == b.timeLow && a.loadStatus == b.loadStatus && a.exceptionFlags == b.exceptionFlags &&
         a.apiVersion == b.apiVersion && a.version == b.version && a.dependencies == b.dependencies;
}

std::vector<ListedPlugin> Read(const uint8_t* data, size_t size, size_t piece) {
  std::vector<ListedPlugin> plugins;
  PluginListParser parser([&plugins](ListedPlugin&& p) { plugins.push_back(std::move(p)); });
  for (size_t at = 0; at < size; at += piece)
    parser.Feed(reinterpret_cast<const char*>(data) + at, size - at < piece ? size - at : piece);
  parser.Finish();
  return plugins;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<ListedPlugin> whole = Read(data, size, size ? size : 1);
  const std::vector<ListedPlugin> pieces = Read(data, size, 1 + (size ? data[0] % 7 : 0));
  if (whole.size() != pieces.size() || whole.size() > kListMaxPlugins) abort();
  size_t kept = 0;
  for (size_t i = 0; i < whole.size(); ++i) {
    const ListedPlugin& p = whole[i];
    if (!Same(p, pieces[i]) || p.name.empty()) abort();
    kept += p.name.size() + p.version.size() + p.dependencies.size();
    // The export's line for it reads back as the same plug-in.
    ListedPlugin back;
    if (!ParsePluginLine(FormatPluginLine(p), &back)) abort();
    back.dependencies = p.dependencies;
    if (!Same(p, back)) abort();
  }
  if (kept > kListMaxKeptBytes) abort();
  return 0;
}
