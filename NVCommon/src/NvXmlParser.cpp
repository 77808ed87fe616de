/*
 * Reads XML text in place and applies it to node tables and property tables. NvXmlParseText makes
 * two passes through ReadPass: a check on a copy that calls no handlers, then the pass that
 * applies the values. NvXmlParserDoRead handles one nesting level and calls itself for the content
 * of an element, leaving each closing tag to its caller. All levels share the cursor, the line and
 * column counters and one path buffer, which each level cuts back to its own length. Elements
 * missing from the tables only extend that path, and PROPERTY elements use it to find their entry.
 */
#include "NvXmlParser.h"

#include <cstring>

#include "NvLog.h"
#include "NvMemory.h"
#include "NvXmlText.h"

namespace {

constexpr const char* kUnit = "NVCommon/src/NvXmlParser";
// Source lines that the failure lines of this unit have always carried.
constexpr int kLineLevelEnd = 238;
constexpr int kLineTagOpen = 270;
constexpr int kLineElement = 273;
constexpr int kLinePropertySet = 363;
// Characters of a PROPERTY NAME that are used.
constexpr uint32_t kMaxPropertyName = 127;

void LogFailure(const char* function, NvStatus status, int line) {
    NvLogPrint(2, 0, function, "%s (%ld) [%s:%d]", NvErrorName(status), static_cast<long>(status),
               kUnit, line);
}

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The skip functions set the cursor to null when they run off the text, so null and the terminator
// both mean the end.
bool AtEnd(const SNvXmlParser* parser) {
    return parser->cursor == nullptr || *parser->cursor == '\0';
}

// Appends text and '/' to the path; false (nothing changed) when it does not fit.
bool PathAppend(SNvXmlParser* parser, uint32_t pos, const char* text, uint32_t length) {
    // The 2 covers the '/' and the terminator. Appending LOG to "CFG/" gives "CFG/LOG/", which
    // needs 4 + 3 + 2 = 9 bytes.
    if (pos + length + 2 > kNvXmlPathSize) return false;
    std::memcpy(parser->path + pos, text, length);
    parser->path[pos + length] = '/';
    parser->path[pos + length + 1] = '\0';
    return true;
}

// Returns the error status as well as logging it, so callers can pass the result straight on.
NvStatus RefuseLongPath(uint32_t line) {
    NvLogPrint(2, 0, "NvXmlParserDoRead",
               "Element path longer than %u characters at line %u - nesting too deep",
               kNvXmlPathSize - 1, line);
    return ENvOutOfBounds;
}

// Reads the attributes of a start tag after its name. *empty is set for "/>".
NvStatus ReadAttributes(SNvXmlParser* parser, uint32_t* column, uint32_t* line,
                        SNvXmlAttribute* attributes, bool* empty) {
    uint32_t count = 0;
    for (;;) {
        if (SkipWhitespace(parser, column, line) < 0) return ENvEndOfFile;
        char* p = parser->cursor;
        if (*p == '>') {
            parser->cursor = p + 1;
            return ENvOk;
        }
        // A '/' here is valid only as part of "/>", with nothing between the two characters.
        if (*p == '/') {
            if (p[1] == '\0') return ENvEndOfFile;
            if (p[1] != '>') return ENvInvalidCharacter;
            parser->cursor = p + 2;
            *empty = true;
            return ENvOk;
        }
        // Tested once another attribute begins, so a tag may hold exactly kNvXmlMaxAttributes of
        // them. The array has one entry more for the null name that ends the list.
        if (count == kNvXmlMaxAttributes) return ENvInvalidCharacter;
        char* name = p;
        while (*p != '\0' && *p != ' ' && *p != '=' && *p != '\t' && *p != '>' && *p != '/') ++p;
        if (*p == '\0') return ENvEndOfFile;
        // The name is ended by a zero written over its delimiter, so the delimiter is saved first.
        // If it was '=', the value follows at once; after a blank the '=' must still be found.
        const char stop = *p;
        *p++ = '\0';
        *column += static_cast<uint32_t>(p - name);
        parser->cursor = p;
        if (stop != '=') {
            // An attribute without a value is refused.
            if (stop == '>' || stop == '/') return ENvInvalidCharacter;
            if (SkipWhitespace(parser, column, line) < 0) return ENvEndOfFile;
            if (*parser->cursor != '=') return ENvInvalidCharacter;
            ++parser->cursor;
            ++*column;
        }
        if (SkipWhitespace(parser, column, line) < 0) return ENvEndOfFile;
        if (*parser->cursor != '"') return ENvInvalidCharacter;
        char* value = ++parser->cursor;
        ++*column;
        p = value;
        // Only the closing quote ends a value, so '>' and '/' may stand inside it. Line breaks
        // inside are counted to keep later error positions right.
        while (*p != '\0' && *p != '"') {
            if (*p == '\n') {
                ++*line;
                *column = 0;
            } else {
                ++*column;
            }
            ++p;
        }
        if (*p == '\0') return ENvEndOfFile;
        *p = '\0';
        parser->cursor = p + 1;
        ++*column;
        // Entities are resolved only after the closing quote has been found, so a quote written as
        // an entity does not end the value.
        NvXmlUnescape(value);
        attributes[count].name = name;
        attributes[count].value = value;
        ++count;
        // The list is ended again after each attribute, because its users walk it up to the first
        // null name.
        attributes[count].name = nullptr;
        attributes[count].value = nullptr;
    }
}

// Turns the attributes of a PROPERTY element into one property assignment. A path that is too long
// fails through *status and ends the parse, while a value that cannot be set is only logged.
void ApplyProperty(const SNvXmlNode* node, const SNvXmlAttribute* attributes, SNvXmlParser* parser,
                   uint32_t pos, char* propertyPathStart, void* context, uint32_t line,
                   NvStatus* status) {
    const char* name = nullptr;
    const char* value = nullptr;
    // Other attributes are ignored, and if a name is repeated the last one wins.
    for (const SNvXmlAttribute* a = attributes; a->name != nullptr; ++a) {
        if (std::strcmp(a->name, "NAME") == 0) name = a->value;
        if (std::strcmp(a->name, "VALUE") == 0) value = a->value;
    }
    // NAME replaces "PROPERTY/" at the end of the path.
    uint32_t length = name != nullptr ? static_cast<uint32_t>(std::strlen(name)) : 0;
    if (length > kMaxPropertyName) length = kMaxPropertyName;
    // No '/' follows the property name, so only the terminator is added. With pos 4,
    // "LOG/PROPERTY/" and the name LEVEL become "LOG/LEVEL".
    if (pos + length + 1 > kNvXmlPathSize) {
        *status = RefuseLongPath(line);
        return;
    }
    if (length > 0) std::memcpy(parser->path + pos, name, length);
    parser->path[pos + length] = '\0';
    // The check pass stops after the length test, so a path that is too long is found before the
    // second pass applies anything.
    if (parser->checkOnly) return;

    SNvVariant variant{};
    variant.type = ENvVariantText;
    variant.value.text = value;
    // propertyPathStart points into parser->path, so it already ends with the name copied above.
    // Without a VALUE attribute the text is null.
    const NvStatus set =
        NvPropertySetByPath(node->properties, propertyPathStart, &variant, context);
    if (set < 0) {
        // A property that is not in the table is logged but not counted as refused.
        if (set != ENvDataNotFound) ++parser->refused;
        // Printing a null pointer with %s is undefined, so a missing value is shown as an empty
        // text.
        const char* shown = value != nullptr ? value : "";
        NvLogPrint(3, 0, "NvXmlParserDoRead", "Failed setting \"%s\" (\"%s\")", propertyPathStart,
                   shown);
        NvLogTrace(3, 0, "NvXmlParserDoRead", "amW,%s,%s", propertyPathStart, shown);
        if (set == ENvDataNotFound) {
            NvLogPrint(3, 0, "NvXmlParserDoRead", "Property \"%s\" not found", propertyPathStart);
            NvLogTrace(3, 0, "NvXmlParserDoRead", "amV,%s", propertyPathStart);
        } else {
            LogFailure("NvXmlParserDoRead", set, kLinePropertySet);
        }
    }
}

}  // namespace

// Moves the cursor to the next character that is not white space and keeps line and column in
// step. It reports the end of the text even when it skipped something, so on ENvOk the cursor is
// on a real character.
NvStatus SkipWhitespace(SNvXmlParser* parser, uint32_t* column, uint32_t* line) {
    if (parser == nullptr || column == nullptr || line == nullptr) {
        NvLogPrint(2, 0, "SkipWhitespace",
                   "NULL pointer (aParsingData = 0x%x. aCharCount = 0x%x. aLineCount = 0x%x)",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(parser)),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(column)),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(line)));
        NvLogTrace(2, 0, "SkipWhitespace", "an4,%x,%x,%x",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(parser)),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(column)),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(line)));
        return ENvInvalidArgument;
    }
    if (parser->cursor == nullptr) return ENvEndOfFile;
    char* p = parser->cursor;
    while (IsWhite(*p)) {
        if (*p == '\n') {
            ++*line;
            *column = 0;
        } else {
            ++*column;
        }
        ++p;
    }
    parser->cursor = p;
    return *p == '\0' ? ENvEndOfFile : ENvOk;
}

// Moves the cursor behind the next occurrence of character. If there is none, the cursor becomes
// null and later calls also see the end of the text.
NvStatus NvXmlSkipPast(SNvXmlParser* parser, uint32_t* column, uint32_t* line, char character) {
    if (parser == nullptr || column == nullptr || line == nullptr) return ENvInvalidArgument;
    if (parser->cursor == nullptr) return ENvEndOfFile;
    for (char* p = parser->cursor; *p != '\0'; ++p) {
        if (*p == '\n') {
            ++*line;
            *column = 0;
        } else {
            ++*column;
        }
        if (*p == character) {
            parser->cursor = p + 1;
            return ENvOk;
        }
    }
    parser->cursor = nullptr;
    return ENvEndOfFile;
}

// Looks for the three characters that end a comment. The tests run left to right and stop at the
// first mismatch, so nothing behind the terminator is read. Without an end the cursor becomes
// null, as in NvXmlSkipPast.
NvStatus NvXmlSkipComment(SNvXmlParser* parser, uint32_t* column, uint32_t* line) {
    if (parser == nullptr || column == nullptr || line == nullptr) return ENvInvalidArgument;
    if (parser->cursor == nullptr) return ENvEndOfFile;
    for (char* p = parser->cursor; *p != '\0'; ++p) {
        if (p[0] == '-' && p[1] == '-' && p[2] == '>') {
            *column += 3;
            parser->cursor = p + 3;
            return ENvOk;
        }
        if (*p == '\n') {
            ++*line;
            *column = 0;
        } else {
            ++*column;
        }
    }
    parser->cursor = nullptr;
    return ENvEndOfFile;
}

// Compares names exactly, including case, and returns the first match. The table must end with an
// entry whose element is null.
NvStatus NvXmlFindNode(const SNvXmlNode* nodeTable, const char* element, const SNvXmlNode** node) {
    if (nodeTable == nullptr || element == nullptr || node == nullptr) return ENvInvalidArgument;
    for (const SNvXmlNode* n = nodeTable; n->element != nullptr; ++n) {
        if (std::strcmp(n->element, element) == 0) {
            *node = n;
            return ENvOk;
        }
    }
    return ENvDataNotFound;
}

// Reads sibling elements until the text ends or a closing tag appears. parentNode is the nearest
// known node above, and propertyPathStart is where the path relative to that node begins, or null
// while no unknown element has been entered.
NvStatus NvXmlParserDoRead(const SNvXmlNode* nodeTable, SNvXmlParser* parser, uint32_t depth,
                           uint32_t* column, uint32_t* line, void* context,
                           const SNvXmlNode* parentNode, char* propertyPathStart) {
    if (parser == nullptr || column == nullptr || line == nullptr) return ENvInvalidArgument;
    const uint32_t pos = static_cast<uint32_t>(std::strlen(parser->path));
    NvStatus status = ENvOk;
    for (;;) {
        // Drops the name that the previous sibling appended to the shared path.
        parser->path[pos] = '\0';
        // Text that ends inside an open element is still caught: the caller then looks for the
        // closing tag and gets the end of file.
        if (AtEnd(parser)) return status;

        // Steps that fail here are syntax errors of the text.
        status = SkipWhitespace(parser, column, line);
        if (status == ENvEndOfFile) {
            // White space after the last top-level element is a normal end; at a deeper level an
            // element is still open.
            if (depth == 0) return ENvOk;
            LogFailure("NvXmlParserDoRead", status, kLineLevelEnd);
            return status;
        }
        char* p = parser->cursor;
        if (*p != '<') {
            NvLogPrint(2, 0, "NvXmlParserDoRead",
                       "Invalid charcater '%c' at line %d (char %d) - must be a tag opener '<'", *p,
                       *line, *column);
            NvLogTrace(2, 0, "NvXmlParserDoRead", "an0,%c,%d,%d", *p, *line, *column);
            LogFailure("NvXmlParserDoRead", ENvInvalidCharacter, kLineTagOpen);
            return ENvInvalidCharacter;
        }
        if (p[1] == '\0') {
            LogFailure("NvXmlParserDoRead", ENvEndOfFile, kLineTagOpen);
            return ENvEndOfFile;
        }
        if (p[1] == '/') return ENvOk;  // the caller consumes the closing tag
        if (p[1] == '!') {
            parser->cursor = p + 2;
            *column += 2;
            status = NvXmlSkipComment(parser, column, line);
            if (status < 0) {
                LogFailure("NvXmlParserDoRead", status, kLineTagOpen);
                return status;
            }
            continue;
        }

        char* name = p + 1;
        char* q = name;
        while (*q != '\0' && *q != ' ' && *q != '\t' && *q != '>' && *q != '/') ++q;
        if (*q == '\0') {
            LogFailure("NvXmlParserDoRead", ENvGeneralFailure, kLineElement);
            return ENvGeneralFailure;
        }
        // The zero that ends the name overwrites its delimiter, and the branches below still need
        // to know whether that was '/', '>' or a blank.
        const char remembered = *q;
        *q = '\0';
        *column += static_cast<uint32_t>(q - p + 1);
        if (!PathAppend(parser, pos, name, static_cast<uint32_t>(q - name))) {
            return RefuseLongPath(*line);
        }

        const SNvXmlNode* node = nullptr;
        const bool found = nodeTable != nullptr && NvXmlFindNode(nodeTable, name, &node) == ENvOk;
        char* pathStart = propertyPathStart;
        // An unknown element borrows the node above it, and the property path starts at the first
        // such element. If CONFIG is known and LOG inside it is not, the property LEVEL in LOG has
        // the full path "CONFIG/LOG/LEVEL", but "LOG/LEVEL" is looked up in CONFIG's table.
        if (!found) {
            node = parentNode;
            if (pathStart == nullptr) pathStart = parser->path + pos;
        }
        // At the top level there is no parent to borrow, so an unknown element there ends the
        // parse.
        if (node == nullptr || node->startReader == nullptr) {
            NvLogPrint(2, 0, "NvXmlParserDoRead", "No handler for element <%s> at line %d", name,
                       *line);
            LogFailure("NvXmlParserDoRead", ENvNullPointer, kLineElement);
            return ENvNullPointer;
        }

        // The zeroed array is already a valid empty list for a tag without attributes.
        SNvXmlAttribute attributes[kNvXmlMaxAttributes + 1] = {};
        bool empty = false;
        parser->cursor = q + 1;
        if (remembered == '/') {
            if (*parser->cursor == '\0') return ENvEndOfFile;
            if (*parser->cursor != '>') return ENvInvalidCharacter;
            ++parser->cursor;
            empty = true;
        } else if (remembered != '>') {
            status = ReadAttributes(parser, column, line, attributes, &empty);
            if (status < 0) {
                NvLogPrint(2, 0, "NvXmlParserDoRead", "Malformed start tag <%s> at line %d", name,
                           *line);
                return status;
            }
        }

        // A local copy: what the selector or the start reader puts here holds for this element and
        // its content, not for its siblings.
        void* elementContext = context;
        const SNvProperty* properties = node->properties;
        const SNvXmlNode* children = node->children;
        if (!parser->checkOnly) {
            // The parent's selector runs first, so the start reader receives the context chosen
            // for this child. The start reader may in turn replace the context and the child table
            // used for the content.
            if (parentNode != nullptr && parentNode->childSelector != nullptr) {
                status = parentNode->childSelector(&elementContext, name);
                if (status < 0) return status;
            }
            if (found) {
                status =
                    node->startReader(name, attributes, &elementContext, &properties, &children);
                if (status < 0) return status;
            }
        }
        status = ENvOk;
        // PROPERTY has this meaning only where the current table has no element of that name.
        if (!found && std::strcmp(name, "PROPERTY") == 0) {
            ApplyProperty(node, attributes, parser, pos, pathStart, elementContext, *line, &status);
            if (status < 0) return status;
        }

        if (!empty) {
            // The syntax pass knows no tables below the top level: all generic.
            const SNvXmlNode* contentTable = found ? children : node->children;
            if (parser->checkOnly) contentTable = nullptr;
            // The content shares the cursor and counters, so on return the cursor is at the
            // closing tag or at the end of the text.
            status = NvXmlParserDoRead(contentTable, parser, depth + 1, column, line,
                                       elementContext, node, pathStart);
            if (status < 0) return status;
            status = SkipWhitespace(parser, column, line);
            if (status < 0) {
                LogFailure("NvXmlParserDoRead", ENvEndOfFile, kLineLevelEnd);
                return ENvEndOfFile;
            }
            if (parser->cursor[0] != '<' || parser->cursor[1] != '/') {
                NvLogPrint(2, 0, "NvXmlParserDoRead", "Missing closing tag of <%s> at line %d",
                           name, *line);
                return parser->cursor[1] == '\0' ? ENvEndOfFile : ENvInvalidCharacter;
            }
            // Consumes the closing tag, which the nested call left in place, so the loop goes on
            // with the next sibling.
            status = NvXmlSkipPast(parser, column, line, '>');
            if (status < 0) return status;
        }
    }
}

namespace {

// One pass over text: the syntax check alone (on a copy: the reader writes
// terminators into its text) or the reading that applies it.
NvStatus ReadPass(char* text, bool checkOnly, const SNvXmlNode* nodeTable, void* context,
                  uint32_t* errorLine, uint32_t* refused = nullptr) {
    // XML allows a UTF-8 byte-order mark before the first tag; editors add one.
    if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
    // The check pass puts its copy of the text, terminator included, right behind the parser
    // record, so one allocation and one free cover both.
    const size_t size = checkOnly ? std::strlen(text) + 1 : 0;
    SNvXmlParser* parser = nullptr;
    NvStatus status = NvMemoryAllocate(reinterpret_cast<void**>(&parser),
                                       static_cast<uint32_t>(sizeof(SNvXmlParser) + size),
                                       "XmlParser", "check", kUnit, __LINE__);
    if (status < 0) return status;
    // Clears the record alone, which gives an empty path and a refused count of 0.
    std::memset(parser, 0, sizeof(SNvXmlParser));
    parser->cursor = text;
    if (checkOnly) {
        parser->cursor = reinterpret_cast<char*>(parser + 1);
        std::memcpy(parser->cursor, text, size);
    }
    parser->checkOnly = checkOnly ? 1 : 0;
    uint32_t column = 0, line = 0;
    status = NvXmlParserDoRead(nodeTable, parser, 0, &column, &line, context, nullptr, nullptr);
    // Written only on failure, and counted from 0.
    if (status < 0 && errorLine != nullptr) *errorLine = line;
    if (refused != nullptr) *refused = parser->refused;
    NvMemoryFree(reinterpret_cast<void**>(&parser), kUnit, __LINE__);
    return status;
}

}  // namespace

// Dropping const is sound here because the check pass copies the text and writes only into the
// copy. The context can be null since that pass calls no selector, start reader or setter.
NvStatus NvXmlCheckText(const char* text, const SNvXmlNode* nodeTable, uint32_t* errorLine) {
    if (text == nullptr || nodeTable == nullptr) return ENvInvalidArgument;
    return ReadPass(const_cast<char*>(text), true, nodeTable, nullptr, errorLine);
}

NvStatus NvXmlParseText(char* text, const SNvXmlNode* nodeTable, void* context, uint32_t* errorLine,
                        uint32_t* refused) {
    if (refused != nullptr) *refused = 0;
    if (text == nullptr || nodeTable == nullptr) return ENvInvalidArgument;
    // Syntax errors and paths that are too long are found here, before any handler has run or any
    // property has been set.
    const NvStatus status = ReadPass(text, true, nodeTable, context, errorLine);
    if (status < 0) return status;
    // This pass writes terminators and resolved entities into the caller's text, so the buffer
    // cannot be parsed a second time.
    return ReadPass(text, false, nodeTable, context, errorLine, refused);
}
