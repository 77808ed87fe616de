/*
 * Feeds XML texts to the parser and checks the status, the reported line and the settings that
 * result. A known element is handled by its node's reader and property table, while an unknown one
 * below the root only adds its name to the path under which properties are looked up. Syntax
 * errors must leave the settings untouched, whereas a property that cannot be set is logged and
 * parsing goes on. The last test drives the skipping and node lookup helpers directly, with a
 * parser state built by hand.
 */
#include "NvXmlParser.h"

#include <gtest/gtest.h>

#include <string>

#include "NvTestPropertyTree.h"
#include "support/NvLogSinkCapture.h"

using nvtest::Settings;

namespace {

// A known element below the root: counts its attributes into MODE and resolves
// its PROPERTY paths in the SYSTEM table.
NvStatus StampReader(const char*, const SNvXmlAttribute* attributes, void** context,
                     const SNvProperty**, const SNvXmlNode**) {
    Settings* s = static_cast<Settings*>(*context);
    // The attribute list has no count; an entry with a null name ends it.
    for (const SNvXmlAttribute* a = attributes; a->name != nullptr; ++a) ++s->mode;
    return ENvOk;
}

// Changes none of its in-out arguments, so the node's own children and properties apply.
NvStatus AcceptReaderXmlParser(const char*, const SNvXmlAttribute*, void**, const SNvProperty**,
                               const SNvXmlNode**) {
    return ENvOk;
}

const SNvXmlNode kRootChildren[] = {
    {"STAMP", NvXmlWriteNode, StampReader, nullptr, nullptr, nvtest::kSystemTable},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Only NORVELANT is known at the top level. Any other element there, even after the root has
// closed, has no handler and fails the parse.
const SNvXmlNode kNodesXmlParser[] = {
    {"NORVELANT", NvXmlWriteNode, AcceptReaderXmlParser, nullptr, kRootChildren,
     nvtest::kRootTable},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Holds fresh settings for each test; a test that parses several texts must reset them itself,
// since Parse does not.
class XmlReader : public ::testing::Test {
protected:
    Settings settings{};
    uint32_t errorLine = 0;
    NvStatus Parse(const std::string& text) {
        // The parser takes a writable buffer, so it gets a copy and the caller's text stays as it
        // was.
        std::string copy = text;
        // No test expects this number, so a failing parse that forgets to report its line is
        // caught.
        errorLine = 12345;
        return NvXmlParseText(copy.data(), kNodesXmlParser, &settings, &errorLine);
    }
};

TEST_F(XmlReader, UnknownElementsBuildPropertyPaths) {
    EXPECT_EQ(
        Parse("<NORVELANT>\n"
              "  <CONFIG>\n"
              "    <LOG><PROPERTY NAME=\"LEVEL\" VALUE=\"NVLOG_INFO\"/></LOG>\n"
              "    <PROPERTY NAME=\"FILE/PATTERN\" VALUE=\"x\"/>\n"  // boolean FILE first
              "    <PROPERTY NAME=\"U16\" VALUE=\"0x10\"/>\n"
              "    <PROPERTY NAME = \"I32\" VALUE = \"2H\" />\n"
              "  </CONFIG>\n"
              "  <PROPERTY NAME=\"CONFIG/TEXT\" VALUE=\"&lt;a&gt; &amp; &quot;b&quot; &x;\"/>\n"
              "  <STAMP A=\"1\" B=\"2\"><PROPERTY NAME=\"I64\" VALUE=\"7\"/></STAMP>\n"
              "</NORVELANT>\n"),
        ENvOk);
    EXPECT_EQ(settings.level, 4u);
    EXPECT_EQ(settings.u16, 16);
    // The H suffix counts hours: 2 x 3600 = 7200.
    EXPECT_EQ(settings.i32, 7200);
    EXPECT_STREQ(settings.pattern, "") << "the path meets the boolean FILE and fails";
    EXPECT_STREQ(settings.text, "<a> & \"b\" &x;") << "known entities unescaped, others kept";
    EXPECT_EQ(settings.mode, 2u) << "start reader saw both attributes";
    EXPECT_EQ(settings.i64, 7u) << "PROPERTY under a known element uses its table";
}

TEST_F(XmlReader, AcceptedForms) {
    struct Case {
        const char* what;
        const char* text;
        uint32_t u32;
    };
    // The expected numbers all differ, so a result left over from another case cannot pass. The
    // closing tag's name is not compared: </WHATEVER> ends CONFIG just as well. A commented-out
    // property must stay without effect, hence 11 and not 99.
    const Case cases[] = {
        {"only whitespace and comments", " \r\n\t<!-- a -->\n<!-- b\n c -->\n", 0},
        {"comment between properties",
         "<NORVELANT><CONFIG><PROPERTY NAME=\"U8\" VALUE=\"1\"/><!-- <PROPERTY NAME=\"U32\" "
         "VALUE=\"99\"/> --><PROPERTY NAME=\"U32\" VALUE=\"11\"/></CONFIG></NORVELANT>",
         11},
        {"blank before />",
         "<NORVELANT><CONFIG><PROPERTY NAME=\"U32\" VALUE=\"12\" /></CONFIG></NORVELANT>", 12},
        {"empty element by name",
         "<NORVELANT><CONFIG/><CONFIG><PROPERTY NAME=\"U32\" VALUE=\"13\"/></CONFIG></NORVELANT>",
         13},
        {"closing tag of another name",
         "<NORVELANT><CONFIG><PROPERTY NAME=\"U32\" VALUE=\"14\"/></WHATEVER></NORVELANT>", 14},
        {"closing tag over two lines",
         "<NORVELANT><CONFIG><PROPERTY NAME=\"U32\" VALUE=\"15\"/></CONFIG\n></NORVELANT>", 15},
        {"unknown property name goes on",
         "<NORVELANT><CONFIG><PROPERTY NAME=\"NOPE\" VALUE=\"1\"/>"
         "<PROPERTY NAME=\"U32\" VALUE=\"16\"/></CONFIG></NORVELANT>",
         16},
        {"refused value goes on",
         "<NORVELANT><CONFIG><PROPERTY NAME=\"U32\" VALUE=\"1\"/>"
         "<PROPERTY NAME=\"U32\" VALUE=\"17\"/></CONFIG></NORVELANT>",
         17},
        {"last of two VALUE attributes wins",
         "<NORVELANT><CONFIG><PROPERTY NAME=\"U32\" VALUE=\"99\" VALUE=\"18\"/></CONFIG>"
         "</NORVELANT>",
         18},
        {"a byte-order mark before the first tag",
         "\xEF\xBB\xBF<NORVELANT><CONFIG><PROPERTY NAME=\"U32\" VALUE=\"20\"/></CONFIG>"
         "</NORVELANT>",
         20},
        {"ten attributes",
         "<NORVELANT><CONFIG><PROPERTY A=\"\" B=\"\" C=\"\" D=\"\" E=\"\" F=\"\" G=\"\" H=\"\" "
         "NAME=\"U32\" VALUE=\"19\"/></CONFIG></NORVELANT>",
         19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings = Settings{};
        EXPECT_EQ(Parse(c.text), ENvOk);
        EXPECT_EQ(settings.u32, c.u32);
    }
}

// A broken text applies nothing, even what precedes the fault.
TEST_F(XmlReader, SyntaxErrorsApplyNothing) {
    const std::string head =
        "<NORVELANT>\n<CONFIG>\n<PROPERTY NAME=\"U32\" VALUE=\"20\"/>\n"
        "<PROPERTY NAME=\"U8\" VALUE=\"5\"/>\n";
    struct Case {
        const char* what;
        std::string text;
        NvStatus status;
        uint32_t line;
    };
    const Case cases[] = {
        {"unclosed comment", head + "<!-- never closed\n\n", ENvEndOfFile, 6},
        {"text content", head + "oops</CONFIG></NORVELANT>", ENvInvalidCharacter, 4},
        {"eleven attributes",
         head + "<PROPERTY A=\"\" B=\"\" C=\"\" D=\"\" E=\"\" F=\"\" G=\"\" H=\"\" I=\"\" "
                "NAME=\"U32\" VALUE=\"1\"/>",
         ENvInvalidCharacter, 4},
        {"single-quoted value", head + "<PROPERTY NAME='U32' VALUE='1'/>", ENvInvalidCharacter, 4},
        {"attribute without =", head + "<PROPERTY NAME \"U32\"/>", ENvInvalidCharacter, 4},
        {"unterminated value", head + "<PROPERTY NAME=\"U32", ENvEndOfFile, 4},
        {"missing closing tags", head, ENvEndOfFile, 4},
        {"text ends in a name", head + "<PROPER", ENvGeneralFailure, 4},
        {"text ends after <", head + "<", ENvEndOfFile, 4},
        {"element after the root", head + "</CONFIG></NORVELANT><EXTRA/>", ENvNullPointer, 4},
        {"line counted in a split closing tag", head + "</CONFIG\n\n>\n!</NORVELANT>",
         ENvInvalidCharacter, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings = Settings{};
        EXPECT_EQ(Parse(c.text), c.status);
        EXPECT_EQ(errorLine, c.line);
        // Both properties stand in head, so these zeros show that nothing before the fault was
        // applied.
        EXPECT_EQ(settings.u32, 0u);
        EXPECT_EQ(settings.u8, 0u);
        EXPECT_EQ(settings.setCalls, 0);
    }
}

TEST_F(XmlReader, FailuresAreLogged) {
    NvLogSinkCapture log;
    log.Install();
    // Neither property can be set, yet the status is ENvOk; the log is the only place where the
    // caller learns of it.
    EXPECT_EQ(Parse("<NORVELANT><CONFIG><PROPERTY NAME=\"NOPE\" VALUE=\"1\"/>"
                    "<PROPERTY NAME=\"U8\" VALUE=\"-1\"/></CONFIG></NORVELANT>"),
              ENvOk);
    EXPECT_TRUE(log.Contains("Failed setting \"CONFIG/NOPE\" (\"1\")"));
    EXPECT_TRUE(log.Contains("Property \"CONFIG/NOPE\" not found"));
    EXPECT_TRUE(log.Contains("Failed setting \"CONFIG/U8\" (\"-1\")"));
    EXPECT_TRUE(log.Contains("Invalid charcter encountered (-18) [NVCommon/src/NvXmlParser:363]"));

    log.lines.clear();
    EXPECT_EQ(Parse("<NORVELANT>\n  x</NORVELANT>"), ENvInvalidCharacter);
    EXPECT_TRUE(
        log.Contains("Invalid charcater 'x' at line 1 (char 2) - must be a tag opener '<'"));
}

TEST_F(XmlReader, DeclarationIsAnElementWithoutNode) {
    // The declaration is read as an element named ?xml. It stands at the top level, where an
    // unknown name is an error, so the valid document behind it is not applied either.
    EXPECT_EQ(Parse("<?xml version=\"1.0\"?>\n<NORVELANT><CONFIG>"
                    "<PROPERTY NAME=\"U32\" VALUE=\"20\"/></CONFIG></NORVELANT>"),
              ENvNullPointer);
    EXPECT_EQ(settings.setCalls, 0);
}

TEST_F(XmlReader, DeepNestingIsRefusedWithinThePathBuffer) {
    std::string text = "<NORVELANT>";
    std::string close = "</NORVELANT>";
    const std::string name(60, 'N');
    for (int i = 0; i < 20; ++i) {  // 20 x 61 characters of path
        text += "<" + name + ">";
        // Closers go in front, so the innermost element is closed first and the text is well
        // formed; only its depth can cause the refusal.
        close = "</" + name + ">" + close;
    }
    text += "<PROPERTY NAME=\"U32\" VALUE=\"20\"/>" + close;
    // The names alone come to 20 x 61 = 1220 characters.
    EXPECT_EQ(Parse(text), ENvOutOfBounds);
    EXPECT_EQ(settings.setCalls, 0);

    // A long NAME is cut to 127 characters and must not overrun either.
    std::string deep = "<NORVELANT>";
    close = "</NORVELANT>";
    for (int i = 0; i < 15; ++i) {  // 10 + 15 x 61 characters: room for less than 127
        deep += "<" + name + ">";
        close = "</" + name + ">" + close;
    }
    // The 925 characters of path and a NAME cut to 127 make 1052, so the bounds check has to
    // include the property's name and not just the elements.
    deep += "<PROPERTY NAME=\"" + std::string(300, 'P') + "\" VALUE=\"1\"/>" + close;
    EXPECT_EQ(Parse(deep), ENvOutOfBounds);
}

TEST(XmlSkip, CommentAndCharacter) {
    char text[] = "a\nb-->c\n>";
    SNvXmlParser parser{};
    // The cursor starts inside a comment, behind its opener, which is where the skip function
    // takes over.
    parser.cursor = text;
    uint32_t column = 0, line = 0;
    EXPECT_EQ(NvXmlSkipComment(&parser, &column, &line), ENvOk);
    EXPECT_EQ(*parser.cursor, 'c');
    // Newlines are added to the caller's counter, which is never reset here: one inside the
    // comment, then a second before the '>'.
    EXPECT_EQ(line, 1u);
    EXPECT_EQ(NvXmlSkipPast(&parser, &column, &line, '>'), ENvOk);
    EXPECT_EQ(line, 2u);
    EXPECT_EQ(*parser.cursor, '\0');
    // The cursor already stands on the terminator, so there is nothing left to find. Afterwards it
    // is null, and the parser state must not be used for further reading.
    EXPECT_EQ(NvXmlSkipPast(&parser, &column, &line, '>'), ENvEndOfFile);
    EXPECT_EQ(parser.cursor, nullptr) << "cursor cleared";
    EXPECT_EQ(SkipWhitespace(nullptr, &column, &line), ENvInvalidArgument);
    const SNvXmlNode* node = nullptr;
    EXPECT_EQ(NvXmlFindNode(kNodesXmlParser, "NORVELANT", &node), ENvOk);
    EXPECT_EQ(node, &kNodesXmlParser[0]);
    // Element names are matched with regard to case.
    EXPECT_EQ(NvXmlFindNode(kNodesXmlParser, "norvelant", &node), ENvDataNotFound);
}

}  // namespace
