// fuzz-sources: common/xml_reader.cpp
// The XML reader on arbitrary bytes: no crash, leak or out-of-bounds read, and
// a tree that its lookups can walk, where a closed element holds only closed
// ones.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/xml_reader.h"

namespace {
size_t Walk(const XmlNode* root) {
  size_t bytes = 0;
  std::vector<const XmlNode*> pending{root};
  while (!pending.empty()) {
    const XmlNode* n = pending.back();
    pending.pop_back();
    if (n->name) bytes += n->name->size() + NodeNameIs(n, n->name->c_str());
    if (n->text) bytes += n->text->size();
    for (const XmlAttribute& a : n->attributes) {
      const XmlAttribute* first = FindAttribute(n, a.name.c_str());
      if (!first) __builtin_trap();  // every attribute can be found by its name
      bytes += (size_t)AttributeInt(n, a.name.c_str(), 0) & 1;
    }
    for (const auto& c : n->children) {
      if (n->closed && !c->closed) __builtin_trap();  // an element closes after everything inside it
      pending.push_back(c.get());
    }
  }
  return bytes;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated copy
  for (const char* root : {"Tessary", "TessaryScript"}) {
    XmlTree tree = ParseXmlDocument(text.c_str(), root);
    if (tree) {
      if (!NodeNameIs(tree.get(), root)) __builtin_trap();
      Walk(tree.get());
    }
  }
  return 0;
}
