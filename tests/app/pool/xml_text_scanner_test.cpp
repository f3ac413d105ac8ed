/*
 * Pins down how XML bytes become pairs of a tag name and a text, handed to a callback in document
 * order, with a result that tells whether the document was read to its end. Scan gathers the pairs
 * and that result; one parameterised test runs it over a table of small documents that cover white
 * space, attributes, entities, encodings and damage. Further tests build large or hostile
 * documents in loops and check the root name that can be asked for as well.
 */
#include "app/pool/xml_text_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kestrova {
namespace {

using TParts = std::vector<std::pair<std::string, std::string>>;

// What one reading gave. Parts keeps what was delivered before a failure, so a damaged document is
// judged by both fields together.
struct TScan {
  bool Complete = false;
  TParts Parts;
};

TScan Scan(const std::string& bytes) {
  TScan scan;
  // The callback copies both strings into the result, in the order of delivery, so the comparison
  // also checks that order and finds a part delivered twice.
  scan.Complete = ScanXmlTextParts(bytes, [&scan](const std::string& tag, const std::string& text) {
    scan.Parts.emplace_back(tag, text);
  });
  return scan;
}

// The text in UTF-16 (unitSize 2) or UTF-32 (4), in either byte order.
std::string Encoded(const std::u32string& text, int unitSize, bool bigEndian) {
  std::string bytes;
  for (const char32_t c : text) {
    std::u32string units{c};
    // UTF-16 has to split a character above U+FFFF into a surrogate pair. For U+1F600 the
    // remainder is 0xF600: its upper bits, 0x3D, give 0xD83D and its lower ten, 0x200, give
    // 0xDE00. In UTF-32 the character stays one unit.
    if (unitSize == 2 && c > 0xFFFF) units = {0xD800 + ((c - 0x10000) >> 10), 0xDC00 + ((c - 0x10000) & 0x3FF)};
    for (const char32_t unit : units) {
      for (int k = 0; k < unitSize; ++k) {
        // Picks the byte of the unit that is written as the k-th. For U+00E9 in two bytes,
        // big-endian shifts by 8 and then 0, giving 00 E9; little-endian shifts by 0 and then 8,
        // giving E9 00.
        const int shift = 8 * (bigEndian ? unitSize - 1 - k : k);
        bytes += static_cast<char>((unit >> shift) & 0xFF);
      }
    }
  }
  return bytes;
}

struct TCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of characters
  // GoogleTest accepts there, which leaves out spaces and hyphens.
  const char* Name;
  // Raw bytes, not text of a fixed encoding. A document with zero bytes needs its length spelled
  // out, as a plain literal would end at the first of them: the UTF-16 case counts 2 bytes of byte
  // order mark, 6 for the start tag, 4 for two characters and 8 for the end tag, 20 in all.
  // Changing such a literal means counting again.
  std::string Document;
  // False for any document that is not read to its end, even if every part expected of it was
  // delivered, as with content after the root element.
  bool Complete;
  // Texts and tag names are expected in Windows-1252 whatever the document's encoding: U+20AC
  // becomes the byte 80, and a character that code page lacks becomes BF. A text is delivered only
  // once it is whole: in "<A><B>one</B><C>two" the text "two" never meets the markup that would
  // end it, so "one" is the only part.
  TParts Parts;
};

class XmlTextScannerTest : public ::testing::TestWithParam<TCase> {};

// Both are compared even if the first differs, so a failure shows how far the reading got as well
// as its result.
TEST_P(XmlTextScannerTest, DeliversTheNormalisedTextParts) {
  const TCase& c = GetParam();
  const TScan scan = Scan(c.Document);
  EXPECT_EQ(scan.Complete, c.Complete);
  EXPECT_EQ(scan.Parts, c.Parts);
}

// Entity values in the table are resolved in two steps, as XML prescribes. Character references
// are replaced when the entity is declared, the rest when it is used: "&#38;#60;B" is stored as
// "&#60;B" and yields the text "<B", whereas "&#60;B&#x3E;" is stored as a real tag and is
// refused. The same way "&#38;&#x78;&#59;" is stored as "&x;" and reaches the external entity x. A
// new case that puts markup or references into an entity has to be thought through in both steps.
const TCase Cases[] = {
    {"Plain", "<A><B>one</B><C>two</C></A>", true, {{"B", "one"}, {"C", "two"}}},
    {"WhiteSpaceTrimmedAndCollapsed", "<A><B>\r\n\t  one \t\r\n  two\n\n three  </B></A>", true,
     {{"B", "one two three"}}},
    {"WhiteSpaceBetweenElementsIsNoPart", "<A>\n  <B>x</B>\n  \t<C/>\n</A>\n", true, {{"B", "x"}}},
    // The text after an end tag or an empty-element tag belongs to that tag's name.
    {"TextAfterEndTag", "<A><B>x</B>tail</A>", true, {{"B", "x"}, {"B", "tail"}}},
    {"TextAfterEmptyElement", "<A><E/>after</A>", true, {{"E", "after"}}},
    {"MixedContent", "<A>lead<B>in</B></A>", true, {{"A", "lead"}, {"B", "in"}}},
    {"PredefinedEntities", "<A>&lt;&gt;&amp;&apos;&quot;</A>", true, {{"A", "<>&'\""}}},
    {"ReferencesInsideAText", "<A>Tom &amp; Jerry</A>", true, {{"A", "Tom & Jerry"}}},
    {"CharacterReferences", "<A>&#65;&#x42;&#xE9;&#x20AC;</A>", true, {{"A", "AB\xE9\x80"}}},
    {"ReferenceToABlankIsWhiteSpaceToo", "<A>&#32;x&#32;&#32;y</A>", true, {{"A", "x y"}}},
    {"CharacterWindows1252Lacks", "<A>&#x4E2D;x&#x1F600;</A>", true, {{"A", "\xBFx\xBF"}}},
    {"CommentSplitsAndIsIgnored", "<A>one<!-- B>no</B -->two</A>", true, {{"A", "one"}, {"A", "two"}}},
    {"ProcessingInstructionIgnored", "<A><?pi some data?>x</A>", true, {{"A", "x"}}},
    {"CdataIgnored", "<A><![CDATA[hidden <B>]]>shown</A>", true, {{"A", "shown"}}},
    {"AttributesIgnored", "<A b=\"attr\"><C d='e'>x</C></A>", true, {{"C", "x"}}},
    {"AttributesOfEveryShape", "<A  b = \"1>2\"\n\tc='\"'><C d='&amp;&#65;' e=\"\"/>after<D f='g'>in</D></A>", true,
     {{"C", "after"}, {"D", "in"}}},
    {"AttributeNamedTwice", "<A><B>one</B><C d='1' e='2' d='3'>two</C></A>", false, {{"B", "one"}}},
    {"AttributeWithoutValue", "<A><B>one</B><C d>two</C></A>", false, {{"B", "one"}}},
    {"AttributesNotApart", "<A><B>one</B><C d='1'e='2'>two</C></A>", false, {{"B", "one"}}},
    {"AttributeNotClosed", "<A><B>one</B><C d='1>two</C></A>", false, {{"B", "one"}}},
    {"MarkupInAttribute", "<A><B>one</B><C d='<'>two</C></A>", false, {{"B", "one"}}},
    {"UndeclaredEntityInAttribute", "<A><B>one</B><C d='&x;'>two</C></A>", false, {{"B", "one"}}},
    {"DeclaredEntityInAttribute", "<!DOCTYPE A [<!ENTITY x \"y\">]><A><C d='&x;'>two</C></A>", true, {{"C", "two"}}},
    {"AttributeAfterRootClosed", "<A>x</A><B c='1'/>", false, {{"A", "x"}}},
    {"TagBrokenAfterRootClosed", "<A>x</A><B c=>", false, {{"A", "x"}}},
    // Attribute defaults give no text and are not applied.
    {"AttributeListDeclarationsSkipped",
     "<!DOCTYPE A [<!ATTLIST A b CDATA 'x>y'><!ENTITY e \"text\"><!ATTLIST C d CDATA #IMPLIED>]><A><C>&e;</C></A>",
     true, {{"C", "text"}}},
    // An entity whose text holds markup could bring any number of attributes past their check.
    {"EntityWithMarkupRefused", "<!DOCTYPE A [<!ENTITY e \"<B c='1'>in</B>\">]><A>&e;</A>", false, {}},
    {"EntityWithMarkupByReferenceRefused", "<!DOCTYPE A [<!ENTITY e \"&#60;B&#x3E;in&#x3c;/B>\">]><A>&e;</A>", false,
     {}},
    {"EntityWithEscapedMarkupIsText", "<!DOCTYPE A [<!ENTITY e \"&#38;#60;B\">]><A>&e;</A>", true, {{"A", "<B"}}},
    {"DocumentTypeNotClosed", "<!DOCTYPE A [<!ENTITY e \"x\">", false, {}},
    // Nothing outside the document is read: a reference to an external entity ends the reading
    // there, wherever it stands and however it is reached. Declaring one is harmless.
    {"ExternalEntityReferenceInText", "<!DOCTYPE A [<!ENTITY x SYSTEM 'x.xml'>]><A><B>one</B><C>&x;two</C></A>",
     false, {{"B", "one"}}},
    {"ExternalEntityReferenceAlone", "<!DOCTYPE A [<!ENTITY x SYSTEM 'x.xml'>]><A><B>one</B><C>&x;</C></A>", false,
     {{"B", "one"}}},
    {"PublicExternalEntityReference", "<!DOCTYPE A [<!ENTITY x PUBLIC '-//P//E' 'x.xml'>]><A><B>one</B>&x;</A>",
     false, {{"B", "one"}}},
    {"ExternalEntityReferenceInAttribute", "<!DOCTYPE A [<!ENTITY x SYSTEM 'x.xml'>]><A><B>one</B><C d='&x;'/></A>",
     false, {{"B", "one"}}},
    {"UnparsedEntityReference",
     "<!DOCTYPE A [<!NOTATION n SYSTEM 'n'><!ENTITY x SYSTEM 'x.gif' NDATA n>]><A><B>one</B><C>&x;</C></A>", false,
     {{"B", "one"}}},
    {"EntityReachingAnExternalOne",
     "<!DOCTYPE A [<!ENTITY y 'a&z;b'><!ENTITY z \"c&x;\"><!ENTITY x SYSTEM 'x.xml'>]><A><B>one</B><C>&y;</C></A>",
     false, {{"B", "one"}}},
    {"EntityReachingAnExternalOneByCharacterReferences",
     "<!DOCTYPE A [<!ENTITY x SYSTEM 'x.xml'><!ENTITY y '&#38;&#x78;&#59;'>]><A><B>one</B><C>&y;</C></A>", false,
     {{"B", "one"}}},
    {"ExternalParameterEntityReference",
     "<!DOCTYPE A [<!ENTITY % p SYSTEM 'p.dtd'>%p;<!ENTITY y 'two'>]><A><B>one</B><C>&y;</C></A>", false, {}},
    {"UndeclaredEntityWithAnExternalSubset", "<!DOCTYPE A SYSTEM 'a.dtd'><A><B>one</B><C>&y;two</C></A>", false,
     {{"B", "one"}}},
    {"UndeclaredEntityAfterAParameterEntity",
     "<!DOCTYPE A [<!ENTITY % p ' '>%p;]><A><B>one</B><C>&y;two</C></A>", false, {{"B", "one"}}},
    {"ExternalEntitiesDeclaredButNotReferenced",
     "<!DOCTYPE A [<!NOTATION n SYSTEM 'n'><!ENTITY x SYSTEM 'x.xml'><!ENTITY % p SYSTEM 'p.dtd'>"
     "<!ENTITY g SYSTEM 'g.gif' NDATA n><!ENTITY y 'y&#38;#38;x;'>]><A><B>one</B><C>&y;&#38;x;</C></A>",
     true, {{"B", "one"}, {"C", "y&x;&x;"}}},
    {"FirstDeclarationOfANameCounts",
     "<!DOCTYPE A [<!ENTITY x 'in'><!ENTITY x SYSTEM 'x.xml'>]><A><B>&x;</B></A>", true, {{"B", "in"}}},
    {"NamesKeepTheirCase", "<A><year>1</year><YEAR>2</YEAR></A>", true, {{"year", "1"}, {"YEAR", "2"}}},
    {"PrefixedName", "<A xmlns:p=\"urn:x\"><p:B>x</p:B></A>", true, {{"p:B", "x"}}},
    // Without a declaration the bytes are Windows-1252.
    {"Windows1252Bytes", "<A>Caf\xE9 \x80 \x9C</A>", true, {{"A", "Caf\xE9 \x80 \x9C"}}},
    {"UndefinedWindows1252BytesSurvive", "<A>\x81\x8D\x8F\x90\x9D</A>", true, {{"A", "\x81\x8D\x8F\x90\x9D"}}},
    {"Windows1252TagName", "<A><N\xE9>x</N\xE9></A>", true, {{"N\xE9", "x"}}},
    // With a declaration the declared encoding (UTF-8 by default) is decoded.
    {"DeclarationUtf8", "<?xml version=\"1.0\"?><A>Caf\xC3\xA9 \xE2\x82\xAC</A>", true, {{"A", "Caf\xE9 \x80"}}},
    {"DeclarationUtf8LacksCharacter", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><A>\xE4\xB8\xAD</A>", true,
     {{"A", "\xBF"}}},
    {"DeclarationLatin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A>Caf\xE9</A>", true,
     {{"A", "Caf\xE9"}}},
    {"DeclarationWindows1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><A>\x80\xE9</A>", true,
     {{"A", "\x80\xE9"}}},
    {"UnknownDeclaredEncoding", "<?xml version=\"1.0\" encoding=\"no-such-code\"?><A>x</A>", false, {}},
    {"Utf16WithByteOrderMark", std::string("\xFF\xFE<\0A\0>\0\xE9\0\x2C\x4E<\0/\0A\0>\0", 20), true,
     {{"A", "\xE9\xBF"}}},
    {"ByteOrderMarkUtf8", "\xEF\xBB\xBF<A>\xC3\xA9</A>", true, {{"A", "\xE9"}}},
    {"Utf16BigEndianWithByteOrderMark", Encoded(U"\uFEFF<A>\u00E9</A>", 2, true), true, {{"A", "\xE9"}}},
    {"Utf32LittleEndianWithByteOrderMark", Encoded(U"\uFEFF<A>\u00E9\U0001F600</A>", 4, false), true,
     {{"A", "\xE9\xBF"}}},
    {"Utf32BigEndianWithByteOrderMark", Encoded(U"\uFEFF<A>\u00E9</A>", 4, true), true, {{"A", "\xE9"}}},
    {"ByteOrderMarkWinsOverTheDeclaration",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A>\xC3\xA9</A>", true, {{"A", "\xE9"}}},
    {"StylesheetInstructionIsNoDeclaration", "<?xml-stylesheet href=\"a\"?><A>\xE9</A>", true, {{"A", "\xE9"}}},
    // Damaged documents: the parts before the damage, and false.
    {"Empty", "", false, {}},
    {"NotXml", "hello", false, {}},
    {"Truncated", "<A><B>one</B><C>two", false, {{"B", "one"}}},
    {"TruncatedInTag", "<A><B>one</B><C", false, {{"B", "one"}}},
    {"MismatchedEndTag", "<A><B>one</B><C>two</X><D>three</D></A>", false, {{"B", "one"}}},
    {"UndeclaredEntity", "<A><B>one</B><C>x &nbsp; y</C></A>", false, {{"B", "one"}}},
    {"ContentAfterRoot", "<A><B>one</B></A><C>two</C>", false, {{"B", "one"}}},
    // The declared encoding is checked as the bytes are decoded, ahead of the parts.
    {"InvalidUtf8WithDeclaration", "<?xml version=\"1.0\"?><A><B>one</B><C>\xE9t\xE9</C></A>", false, {}},
    {"ControlByte", std::string("<A><B>one</B><C>a\x01z</C></A>"), false, {{"B", "one"}}},
    {"NulByte", std::string("<A><B>one</B><C>a\0z</C></A>", 27), false, {{"B", "one"}}},
    {"DeclarationNotFirst", "  <?xml version=\"1.0\"?><A>x</A>", false, {}},
};

// Uses the case's Name in place of a running number, so a failing document can be found in the
// table and run on its own.
INSTANTIATE_TEST_SUITE_P(Documents, XmlTextScannerTest, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

TEST(XmlTextScannerBoundsTest, EntityExpansionBombIsRefusedNotExpanded) {
  std::string document = "<!DOCTYPE A [<!ENTITY a \"aaaaaaaaaa\">";
  char previous = 'a';
  // Each entity names the one before it ten times. With a at 10 characters, b stands for 100 and
  // j, the tenth letter, for 10,000,000,000, all from a document of well under a thousand bytes.
  for (char name = 'b'; name <= 'j'; ++name) {
    document += std::string("<!ENTITY ") + name + " \"";
    for (int k = 0; k < 10; ++k) document += std::string("&") + previous + ";";
    document += "\">";
    previous = name;
  }
  document += "]><A><B>x</B><C>&j;</C></A>";
  size_t delivered = 0;
  // Only the lengths are added up, so the test itself needs no memory for what might be delivered,
  // and the result of the reading is left open: what counts is that the expansion stops early.
  ScanXmlTextParts(document, [&delivered](const std::string&, const std::string& text) {
    delivered += text.size();
  });
  EXPECT_LT(delivered, 1'000'000u);
}

// The work of one element's attributes grows with their number, not its square: many of them read
// as fast as the same bytes of text would (the growth itself is measured by a benchmark).
TEST(XmlTextScannerBoundsTest, ManyAttributesOfOneElementAreReadAndChecked) {
  std::string document = "<A><B";
  // Gives the one element the distinct names a0 to a19999, so the reader has to compare each with
  // those before it without finding a repeat.
  for (int k = 0; k < 20000; ++k) document += " a" + std::to_string(k) + "=''";
  document += ">x</B></A>";
  EXPECT_EQ(Scan(document).Parts, (TParts{{"B", "x"}}));
  document.insert(document.find(">x"), " a19999='again'");
  EXPECT_FALSE(Scan(document).Complete) << "the last attribute repeats one far before it";
}

TEST(XmlTextScannerBoundsTest, RootNameIsTheFirstElement) {
  // Starts with a value no document here contains, so the first check cannot pass unless the call
  // stores a name.
  std::string root = "left over";
  // The declaration and the comment come before the first element and must not be taken for it,
  // and the attribute is not part of the name.
  ScanXmlTextParts("<?xml version=\"1.0\"?><!-- c --><Teams a='1'><B>x</B></Teams>",
                   [](const std::string&, const std::string&) {}, &root);
  EXPECT_EQ(root, "Teams");
  ScanXmlTextParts("<Teams><B>x</B", [](const std::string&, const std::string&) {}, &root);
  EXPECT_EQ(root, "Teams") << "a document that breaks off later still has its root";
  // The string still holds "Teams" from the call before; a document without any element has to
  // empty it, or a caller would take an earlier document's root for this one's.
  ScanXmlTextParts("no element", [](const std::string&, const std::string&) {}, &root);
  EXPECT_EQ(root, "");
}

TEST(XmlTextScannerBoundsTest, DeepNestingEndsWithoutCrash) {
  std::string document;
  // None of the 20,000 elements is closed, so the document is incomplete in any case. The point is
  // that the call returns at all: a reader that used up stack for each open element could run out
  // of it here.
  for (int k = 0; k < 20000; ++k) document += "<a>";
  document += "x";
  const TScan scan = Scan(document);
  EXPECT_FALSE(scan.Complete);
}

}  // namespace
}  // namespace kestrova
