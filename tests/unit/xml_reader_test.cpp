// The forgiving XML reader: the trees it builds from the quirky inputs that
// manifests and install scripts rely on.
#include "common/xml_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {
// Compact form of a tree: name ("#" for none), [attributes], 'text', (children).
std::string Dump(const XmlNode* n) {
  if (!n) return "(none)";
  std::string s = n->name ? *n->name : "#";
  if (!n->attributes.empty()) {
    s += "[";
    for (size_t i = 0; i < n->attributes.size(); ++i)
      s += (i ? "|" : "") + n->attributes[i].name + "=" + n->attributes[i].value;
    s += "]";
  }
  if (n->text) s += "'" + *n->text + "'";
  if (!n->children.empty()) {
    s += "(";
    for (size_t i = 0; i < n->children.size(); ++i) s += (i ? "," : "") + Dump(n->children[i].get());
    s += ")";
  }
  return s;
}

TEST(XmlReader, TreesOfTheFormatsQuirks) {
  struct {
    const char* input;
    const char* root;
    const char* tree;
  } cases[] = {
      // Open and close tag with nothing between: no children, no text.
      {"<T></T>", "T", "T"},
      {"<T/>", "T", "T"},
      // Values are read whole and literally: ">", line breaks, entities.
      {"<T a=\"x>y\r\nz\" b=\"&amp;\"/>", "T", "T[a=x>y\r\nz|b=&amp;]"},
      // A comment ends at its first ">": its rest becomes character data,
      // which later text replaces.
      {"<T><!-- a > b --></T>", "T", "T'b -->'"},
      {"<T><!-- a > b --><c/>hi</T>", "T", "T'hi'(c)"},
      // Duplicate attribute names are both kept.
      {"<T a=\"1\" a=\"2\"/>", "T", "T[a=1|a=2]"},
      // Single quotes delimit nothing: the value is found at the next double quote.
      {"<T a='1'><c b=\"2\"/></T>", "T", "T[a=2]"},
      {"<T a='1'>text</T>", "T", "T"},
      // Bytes of 0x80 and above are blanks before text, kept inside it.
      {"<T>\xE9\xE9t\xE9 </T>", "T", "T't\xE9 '"},
      // "-" ends a name; what follows up to ">" is skipped.
      {"<T><my-item x=\"1\">v</my-item></T>", "T", "T(my'v')"},
      {"<Tessary-site/>", "Tessary", "Tessary"},
      // Only an exact root name is returned; other elements are skipped whole.
      {"<Other><Tessary/></Other><TessaryScript/>", "Tessary", "(none)"},
      {"<X><T/></X><T a=\"2\"/>", "T", "T[a=2]"},
      {"", "T", "(none)"},
      {"just text", "T", "(none)"},
      // Declarations, processing instructions and "[" sections before and inside.
      {"<?xml version=\"1.0\"?>\r\n<!DOCTYPE T [ <!ENTITY e \"<T/>\"> ]>\n<T/>", "T", "T"},
      {"<![CDATA[ <T a=\"1\"/> ]]><T/>", "T", "T"},
      {"<T><![CDATA[x>y]]><?pi ?>z</T>", "T", "T'z'"},
      // Markup is skipped only where content starts: after text, "<?" opens an
      // element with an empty name, which the end tag then closes.
      {"<T>z<?pi ?></T>", "T", "T'z'()"},
      {"<!--CSC=12345678-->\r\n<TessaryScript Version=\"1\">\r\n</TessaryScript>", "TessaryScript",
       "TessaryScript[Version=1]"},
      // The text is the last run of character data; leading blanks skipped, trailing kept.
      {"<T>one<c/>two</T>", "T", "T'two'(c)"},
      {"<T>\r\n  a b  \r\n</T>", "T", "T'a b  \r\n'"},
      {"<T>a > b</T>", "T", "T'a > b'"},
      // Any end tag closes the element it meets.
      {"<T><a>x</b>y</T>", "T", "T'y'(a'x')"},
      // "/" anywhere before ">" makes the element empty; the stray end tag then closes T.
      {"<T><a x=\"1\" / junk></a><b/></T>", "T", "T(a[x=1])"},
      {"<T><a x=\"1/2\">v</a></T>", "T", "T(a[x=1/2]'v')"},
      // Blanks before "=" belong to the name; no blank, no further attribute.
      {"<T a =\"1\" b=\"2\"c=\"3\"/>", "T", "T[a =1|b=2]"},
      // Missing end tags: the rest of the text is content.
      {"<T><c>x", "T", "T(c'x')"},
      // Text ending inside a tag: fewer attributes, or no name.
      {"<T><c a=\"1\"", "T", "T(c[a=1])"},
      {"<T><c a=\"1", "T", "T(c)"},
      {"<T><c", "T", "T(#)"},
      {"<T", "T", "(none)"},
      {"<T><", "T", "T(#)"},
      // A realistic manifest.
      {"<?xml version=\"1.0\"?>\n<Tessary Version=\"2.1.3.7\">\n <Product Name=\"Studio 5\" Key=\"S5\">\n"
       "  <File Path=\"bin/a.w5p\" size=\"1024\" crc=\"0badf00d\"/>\n </Product>\n</Tessary>\n",
       "Tessary", "Tessary[Version=2.1.3.7](Product[Name=Studio 5|Key=S5](File[Path=bin/a.w5p|size=1024|crc=0badf00d]))"},
  };
  for (const auto& c : cases) {
    XmlTree tree = ParseXmlDocument(c.input, c.root);
    EXPECT_EQ(Dump(tree.get()), c.tree) << "input: " << c.input;
  }
}

TEST(XmlReader, AttributeLookups) {
  XmlTree t = ParseXmlDocument(
      "<T a=\"1\" a=\"2\" n=\" \t42x\" m=\"-7\" p=\"+3\" w=\"abc\" e=\"\" big=\"99999999999\" neg=\"-99999999999\"/>",
      "T");
  ASSERT_TRUE(t);
  ASSERT_NE(FindAttribute(t.get(), "a"), nullptr);
  EXPECT_EQ(FindAttribute(t.get(), "a")->value, "1");
  EXPECT_EQ(FindAttribute(t.get(), "A"), nullptr);  // case-sensitive
  struct {
    const char* name;
    int value;
  } ints[] = {{"n", 42}, {"m", -7}, {"p", 3}, {"w", 0}, {"e", 0}, {"missing", 55}, {"big", INT_MAX},
              {"neg", INT_MIN}};
  for (const auto& c : ints) EXPECT_EQ(AttributeInt(t.get(), c.name, 55), c.value) << c.name;
  EXPECT_TRUE(NodeNameIs(t.get(), "T"));
  EXPECT_FALSE(NodeNameIs(t.get(), "t"));
  XmlTree nameless = ParseXmlDocument("<T><c", "T");
  ASSERT_TRUE(nameless);
  EXPECT_FALSE(NodeNameIs(nameless->children[0].get(), ""));
  EXPECT_FALSE(NodeNameIs(nullptr, "T"));
  EXPECT_EQ(FindAttribute(nullptr, "a"), nullptr);
}

// Whether the root closed tells a whole document from one cut short; the
// tree is the same either way.
TEST(XmlReader, RootClosedOnlyWhenTheTextGoesThatFar) {
  struct {
    const char* input;
    bool closed;
  } cases[] = {
      {"<T></T>", true},
      {"<T/>", true},
      {"<T a=\"1\" />\r\n", true},
      {"<T><c>x</c></T> trailing", true},
      {"<T><c>x</b></a>", true},  // any end tag closes
      {"<T><c/></T", false},      // cut inside the end tag
      {"<T><c>x</c>", false},
      {"<T><c>x</c></T><T>", true},  // the first root counts
      {"<T>", false},
      {"<T a=\"1\"", false},
      {"<T a=\"1\" /", false},
      {"<T><c a=\"1\"/>", false},
      {"<T><!-- </T> -->", false},
  };
  for (const auto& c : cases) {
    XmlTree tree = ParseXmlDocument(c.input, "T");
    ASSERT_TRUE(tree) << c.input;
    EXPECT_EQ(tree->closed, c.closed) << c.input;
  }
}

// A document may hold kMaxXmlItems elements and attributes, root included;
// one more, wherever it lies (an element, an attribute, a top-level element
// before the root), refuses the whole document.
TEST(XmlReader, ElementsAndAttributesAreCapped) {
  auto repeat = [](const char* part, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += part;
    return text;
  };
  const size_t most = kMaxXmlItems - 1;  // besides the root
  struct Case {
    const char* name;
    std::string text;
    bool refused;
  } cases[] = {
      {"elements", "<T>" + repeat("<a/>", most) + "</T>", false},
      {"one element more", "<T>" + repeat("<a/>", most + 1) + "</T>", true},
      {"attributes", "<T" + repeat(" a=\"\"", most) + "/>", false},
      {"one attribute more", "<T" + repeat(" a=\"\"", most + 1) + "/>", true},
      {"before the root", "<x>" + repeat("<a/>", most + 1) + "</x><T/>", true},
  };
  for (const Case& c : cases) {
    bool tooLarge = !c.refused;
    XmlTree t = ParseXmlDocument(c.text.c_str(), "T", &tooLarge);
    EXPECT_EQ(!t, c.refused) << c.name;
    EXPECT_EQ(tooLarge, c.refused) << c.name;
  }
}

TEST(XmlReader, DeepNestingParsesAndFreesWithoutExhaustingTheStack) {
  const int kDepth = 300000;
  std::string text = "<T>";
  for (int i = 0; i < kDepth; ++i) text += "<a>";
  text += "deep";
  XmlTree t = ParseXmlDocument(text.c_str(), "T");
  ASSERT_TRUE(t);
  const XmlNode* n = t.get();
  int depth = 0;
  while (!n->children.empty()) {
    n = n->children[0].get();
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(*n->text, "deep");
  EXPECT_FALSE(t->closed);
  t.reset();

  // Closed again, 100,000 levels deep: whole.
  const int kClosedDepth = 100000;
  text = "<T>";
  for (int i = 0; i < kClosedDepth; ++i) text += "<a>";
  for (int i = 0; i < kClosedDepth; ++i) text += "</a>";
  t = ParseXmlDocument((text + "</T>").c_str(), "T");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->closed);
  t = ParseXmlDocument(text.c_str(), "T");
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->closed);
}
}  // namespace
