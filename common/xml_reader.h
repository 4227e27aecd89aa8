// The forgiving reader of the program's own XML (update manifests with the root
// element "Tessary", install scripts with "TessaryScript"). One pass, no
// validation, no entity decoding: the file formats rely on exactly how it
// treats what it does not understand, so a strict parser must not replace it.
// Free of Win32 calls (it is fuzzed natively).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct XmlAttribute {
  std::string name;
  std::string value;  // taken literally, between double quotes
};

struct XmlNode {
  XmlNode() = default;
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;
  // Frees the whole tree below without recursion, so any depth is safe.
  ~XmlNode();

  std::optional<std::string> name;  // none when the text ended inside the tag
  std::optional<std::string> text;  // the last run of character data directly inside
  // The element ended inside the text (an end tag or "/>" was read); false
  // when the text ran out first, as in a body cut short.
  bool closed = false;
  std::vector<XmlAttribute> attributes;               // in document order
  std::vector<std::unique_ptr<XmlNode>> children;     // in document order
};

// Owner of a parsed tree; destroying it destroys every node, attribute and string.
using XmlTree = std::unique_ptr<XmlNode>;

// The most elements and attributes, counted together, that the reader takes
// from one document, up to and including its root. Each costs the reader a
// node or an attribute record (some 150 and 70 bytes) besides its text, so a
// text of a few megabytes of "<a/>" would otherwise cost gigabytes; a
// manifest of 10,000 files holds about 70,000. Beyond it the document is
// refused, whatever it held, and the time spent stays bounded too.
constexpr size_t kMaxXmlItems = 500000;

// Returns the first top-level element whose name equals `rootName` exactly, or
// null. The text is only read; the caller may free it afterwards. A root that
// is not `closed` was cut short; its tree holds what the text did give. Null
// too, with `*tooLarge` set (when given), once the document holds more than
// kMaxXmlItems elements and attributes before the root ends.
XmlTree ParseXmlDocument(const char* text, const char* rootName, bool* tooLarge = nullptr);

// The first attribute of this exact name, or null (counts as not given).
const XmlAttribute* FindAttribute(const XmlNode* node, const char* name);
// The attribute read as a decimal integer like atoi (leading blanks, a sign,
// digits up to the first non-digit, none gives 0; out of range clamps), or
// `defaultValue` when the attribute is missing.
int AttributeInt(const XmlNode* node, const char* name, int defaultValue);
// A decimal attribute as the builder writes sizes and serials: digits only
// (at most 19, so no overflow), nothing else; false when missing or not so.
bool AttributeDecimal(const XmlNode* node, const char* name, uint64_t* value);
// True when the node has a name equal to `name`.
bool NodeNameIs(const XmlNode* node, const char* name);
