#include "common/xml_reader.h"

#include <climits>
#include <cstring>

namespace {
// Bytes are taken as signed: control characters, the space and every byte of
// 0x80 and above are blanks.
bool IsBlank(char c) {
  signed char s = static_cast<signed char>(c);
  return s != 0 && s <= 32;
}

bool IsNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == '_';
}

void SkipBlanks(const char*& p) {
  while (IsBlank(*p)) ++p;
}

// Moves to the next `c`, or to the terminating zero.
void SkipTo(const char*& p, char c) {
  while (*p && *p != c) ++p;
}

bool AtDeclaration(const char* p) { return p[0] == '<' && (p[1] == '!' || p[1] == '?'); }

// "<!...>" with one level of "[...]" (plus a directly following "]", as in
// CDATA) skipped whole, or "<?...>". A comment therefore ends at its first ">".
void SkipDeclaration(const char*& p) {
  bool bang = p[1] == '!';
  p += 2;
  while (*p && *p != '>') {
    if (bang && *p == '[') {
      ++p;
      SkipTo(p, ']');
      if (!*p) return;
      ++p;
      if (*p == ']') ++p;
      continue;
    }
    ++p;
  }
  if (*p) ++p;
}

enum class StartTag { kOpen, kEmpty, kCut };

// What one document may still add: elements and attributes, counted together.
struct Budget {
  size_t left = kMaxXmlItems;
  bool exceeded = false;
  bool Take() {
    if (left == 0) {
      exceeded = true;
      return false;
    }
    --left;
    return true;
  }
};

// Reads an element's start tag (from the next "<") into `node`: kOpen when the
// element has content to read, kEmpty when it ended here ("/>"), kCut when the
// text ended inside the tag.
StartTag ParseStartTag(const char*& p, XmlNode& node, Budget& budget) {
  SkipTo(p, '<');
  if (!*p) return StartTag::kCut;
  ++p;
  const char* start = p;
  while (IsNameChar(*p)) ++p;
  if (!*p) return StartTag::kCut;
  node.name.emplace(start, p);

  while (IsBlank(*p)) {
    SkipBlanks(p);
    if (!IsNameChar(*p)) break;
    const char* nameStart = p;
    SkipTo(p, '=');  // blanks before "=" belong to the name
    if (!*p) break;
    const char* nameEnd = p;
    ++p;
    SkipTo(p, '"');
    if (!*p) break;
    const char* valueStart = ++p;
    SkipTo(p, '"');
    if (!*p || !budget.Take()) break;
    node.attributes.push_back(XmlAttribute{std::string(nameStart, nameEnd), std::string(valueStart, p)});
    ++p;
  }

  bool slash = false;
  while (*p && *p != '>') {
    if (*p == '/') slash = true;
    ++p;
  }
  if (!*p) return StartTag::kCut;
  ++p;
  if (slash) {
    node.closed = true;
    return StartTag::kEmpty;
  }
  return StartTag::kOpen;
}

// One element and everything inside it. Nesting is kept on an explicit stack,
// so a deeply nested text cannot exhaust the thread's stack.
XmlTree ParseElement(const char*& p, Budget& budget) {
  XmlTree root = std::make_unique<XmlNode>();
  if (!budget.Take() || ParseStartTag(p, *root, budget) != StartTag::kOpen) return root;
  std::vector<XmlNode*> open{root.get()};
  while (!open.empty() && *p && !budget.exceeded) {
    XmlNode* node = open.back();
    SkipBlanks(p);
    if (AtDeclaration(p)) {
      SkipDeclaration(p);
      continue;
    }
    const char* textStart = p;
    SkipTo(p, '<');
    if (p != textStart) node->text.emplace(textStart, p);
    if (!*p) break;
    if (p[1] == '/') {  // any end tag closes the element, whatever its name
      SkipTo(p, '>');
      if (!*p) break;
      ++p;
      node->closed = true;
      open.pop_back();
      continue;
    }
    if (!budget.Take()) break;
    node->children.push_back(std::make_unique<XmlNode>());
    XmlNode* child = node->children.back().get();
    if (ParseStartTag(p, *child, budget) == StartTag::kOpen) open.push_back(child);
  }
  return root;
}
}  // namespace

XmlNode::~XmlNode() {
  std::vector<std::unique_ptr<XmlNode>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<XmlNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->children) pending.push_back(std::move(child));
    node->children.clear();
  }
}

XmlTree ParseXmlDocument(const char* text, const char* rootName, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  if (!text || !rootName) return nullptr;
  const char* p = text;
  Budget budget;
  while (*p && !budget.exceeded) {
    SkipBlanks(p);
    if (AtDeclaration(p)) {
      SkipDeclaration(p);
      continue;
    }
    XmlTree node = ParseElement(p, budget);
    if (budget.exceeded) break;
    if (node->name && *node->name == rootName) return node;
  }
  if (tooLarge) *tooLarge = budget.exceeded;
  return nullptr;
}

const XmlAttribute* FindAttribute(const XmlNode* node, const char* name) {
  if (!node || !name) return nullptr;
  for (const XmlAttribute& a : node->attributes)
    if (a.name == name) return &a;
  return nullptr;
}

bool AttributeDecimal(const XmlNode* node, const char* name, uint64_t* value) {
  const XmlAttribute* a = FindAttribute(node, name);
  if (!a || a->value.empty() || a->value.size() > 19) return false;
  uint64_t v = 0;
  for (char c : a->value) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (uint64_t)(c - '0');
  }
  *value = v;
  return true;
}

int AttributeInt(const XmlNode* node, const char* name, int defaultValue) {
  const XmlAttribute* a = FindAttribute(node, name);
  if (!a) return defaultValue;
  const char* p = a->value.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > (long long)INT_MAX + 1) value = (long long)INT_MAX + 1;  // saturate
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return (int)value;
}

bool NodeNameIs(const XmlNode* node, const char* name) {
  return node && name && node->name && *node->name == name;
}
