// Reader and writer of the engine's XML configuration text: a small subset
// (elements, double-quoted attributes, comments; no text content, no
// declarations). Known elements are handled by SNvXmlNode tables; unknown
// elements build property paths for the PROPERTY elements inside them.
#pragma once

#include <cstdint>

#include "NvOsTypes.h"
#include "NvProperties.h"
#include "NvStatus.h"

// Element path buffer of one read: names so far, each followed by '/'.
constexpr uint32_t kNvXmlPathSize = 1024;
// Attributes one start tag may carry.
constexpr uint32_t kNvXmlMaxAttributes = 10;

struct SNvXmlAttribute {
    const char* name;  // null ends the list
    const char* value;
};

struct SNvXmlNode;

// Writes this element and its content.
typedef NvStatus (*NvXmlWriter)(const SNvXmlNode* node, NvOsHandle file, uint32_t depth,
                                void** context, const SNvProperty** properties);
// Called when the start tag has been read; may replace the context, the property
// table and the child table used for the element's content.
typedef NvStatus (*NvXmlStartReader)(const char* element, const SNvXmlAttribute* attributes,
                                     void** context, const SNvProperty** properties,
                                     const SNvXmlNode** children);
// Called before each child element; may replace the context for that child.
typedef NvStatus (*NvXmlChildSelector)(void** context, const char* childElement);

// One element handler; a table ends with an entry whose element is null.
struct SNvXmlNode {
    const char* element;               // compared exactly
    NvXmlWriter writer;                // null: cannot be written (-2)
    NvXmlStartReader startReader;      // required for the element to be read
    NvXmlChildSelector childSelector;  // or null
    const SNvXmlNode* children;        // known child elements, or null
    const SNvProperty* properties;     // table that PROPERTY paths below resolve in, or null
};

struct SNvXmlParser {
    char path[kNvXmlPathSize];
    char* cursor;  // into the caller's modifiable text; null once the text is used up
    // Set for the syntax pass that precedes every read of a file: no handler
    // runs and no property is set, so a broken file applies nothing.
    int checkOnly;
    // PROPERTY values the tree refused (not an unknown name): a saved state
    // that does not read whole is not the state that was saved.
    uint32_t refused;
};

// Reads and applies the file; a file with a syntax error applies nothing and
// gives the reader's status (the file and line are logged).
// *refused (if not null) receives the number of PROPERTY values refused.
NvStatus NvXmlRead(const char* fileName, const SNvXmlNode* nodeTable, void* context,
                   uint32_t* refused = nullptr);

// Parses text in place (the reader writes terminators into it). The whole text
// is checked first; nothing is applied when it holds a syntax error. On failure
// *errorLine (if not null) receives the line, counted from 0.
NvStatus NvXmlParseText(char* text, const SNvXmlNode* nodeTable, void* context, uint32_t* errorLine,
                        uint32_t* refused = nullptr);

// The syntax pass of NvXmlParseText alone, on a copy of text: nothing is
// applied and no handler runs. On failure *errorLine (if not null) receives
// the line, counted from 0.
NvStatus NvXmlCheckText(const char* text, const SNvXmlNode* nodeTable, uint32_t* errorLine);

// Reads elements of one level until the level ends; recursive.
NvStatus NvXmlParserDoRead(const SNvXmlNode* nodeTable, SNvXmlParser* parser, uint32_t depth,
                           uint32_t* column, uint32_t* line, void* context,
                           const SNvXmlNode* parentNode, char* propertyPathStart);

NvStatus SkipWhitespace(SNvXmlParser* parser, uint32_t* column, uint32_t* line);
NvStatus NvXmlSkipPast(SNvXmlParser* parser, uint32_t* column, uint32_t* line, char character);
NvStatus NvXmlSkipComment(SNvXmlParser* parser, uint32_t* column, uint32_t* line);
NvStatus NvXmlFindNode(const SNvXmlNode* nodeTable, const char* element, const SNvXmlNode** node);

// Writer.
NvStatus NvXmlWriteIndent(NvOsHandle file, uint32_t depth);
NvStatus NvXmlWriteProperties(const SNvProperty* table, NvOsHandle file, uint32_t depth,
                              void** context, const SNvProperty** properties);
NvStatus NvXmlWriteNode(const SNvXmlNode* node, NvOsHandle file, uint32_t depth, void** context,
                        const SNvProperty** properties);
