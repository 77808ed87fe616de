/*
 * Loads an XML file into node and property tables, and writes such tables back as XML. Reading
 * goes from the whole file into a string, then into a writable buffer that NvXmlParseText works on
 * and that is freed afterwards. Writing is recursive: NvXmlWriteNode emits an element, its
 * properties and then its children through their own writers, while NvXmlWriteProperties asks each
 * entry's getter for the value. The depth passed down is the number of tabs before a line.
 */
#include <cstring>
#include <string>

#include "NvLog.h"
#include "NvMemory.h"
#include "NvOsSystemServices.h"
#include "NvXmlParser.h"

namespace {

constexpr const char* kUnit = "NVCommon/src/NvXmlParser";

// The engine's XML files hold a few kilobytes; a file far beyond that is
// no configuration or saved state of its.
constexpr uint32_t kMaxXmlBytes = 1 << 20;

}  // namespace

NvStatus NvXmlRead(const char* fileName, const SNvXmlNode* nodeTable, void* context,
                   uint32_t* refused) {
    // Cleared before the first check, so the caller has a defined count on the early returns too.
    if (refused != nullptr) *refused = 0;
    if (fileName == nullptr) {
        NvLogPrint(7, 0, "NvXmlRead", "aFileName");
        return ENvInvalidArgument;
    }
    if (nodeTable == nullptr) {
        NvLogPrint(7, 0, "NvXmlRead", "aParser");
        return ENvInvalidArgument;
    }
    std::string text, why;
    const NvStatus status = NvOsFileReadWhole(fileName, kMaxXmlBytes, &text, &why);
    if (status < 0) {
        NvLogPrint(2, 0, "NvXmlRead", "%s - nothing applied from this file", why.c_str());
        return status;
    }
    // An empty file counts as success with nothing to apply.
    if (text.empty()) return ENvOk;
    // Parsed in the engine's own accounted block, as every buffer of the reader.
    char* buffer = nullptr;
    NvStatus result =
        NvMemoryAllocate(reinterpret_cast<void**>(&buffer), static_cast<uint32_t>(text.size()) + 2,
                         "XmlParser", "buffer", kUnit, __LINE__);
    if (result < 0) return result;
    std::memcpy(buffer, text.data(), text.size());
    // The parser has no length argument and stops at the first zero byte, so a zero byte inside
    // the file also ends the document there.
    buffer[text.size()] = '\0';
    uint32_t line = 0;
    const NvStatus parseStatus = NvXmlParseText(buffer, nodeTable, context, &line, refused);
    if (parseStatus < 0) {
        NvLogPrint(2, 0, "NvXmlRead", "failure in reading file \"%s\"", fileName);
        NvLogTrace(2, 0, "NvXmlRead", "amQ,%s", fileName);
        NvLogPrint(2, 0, "NvXmlRead", "\"%s\" line %u: %s - nothing applied from this file",
                   fileName, line + 1, NvErrorName(parseStatus));
    }
    // The buffer is freed on success and on failure alike; a parse error takes precedence over the
    // status of the free.
    result = NvMemoryFree(reinterpret_cast<void**>(&buffer), kUnit, __LINE__);
    return parseStatus < 0 ? parseStatus : result;
}

// ---- Writer ----

namespace {

NvStatus WriteText(NvOsHandle file, const char* text) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    if (n == 0) return ENvOk;
    // A short write counts as a failure.
    return NvOsFileWrite(text, 1, n, file) == n ? ENvOk : ENvGeneralFailure;
}

// Writes text with & < > " as entities.
NvStatus WriteEscaped(NvOsHandle file, const char* text) {
    if (text == nullptr) return ENvOk;
    // run marks the first character not yet written. For a<b the loop writes "a", then the entity,
    // then "b", so plain stretches go out in one write each.
    const char* run = text;
    for (const char* p = text;; ++p) {
        const char* entity = nullptr;
        switch (*p) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '"':
                entity = "&quot;";
                break;
            default:
                break;
        }
        // Ordinary characters only lengthen the run. The terminator falls through as well, so that
        // the last run is written before the return below.
        if (entity == nullptr && *p != '\0') continue;
        const uint32_t n = static_cast<uint32_t>(p - run);
        if (n > 0 && NvOsFileWrite(run, 1, n, file) != n) return ENvGeneralFailure;
        if (*p == '\0') return ENvOk;
        const NvStatus status = WriteText(file, entity);
        if (status < 0) return status;
        run = p + 1;
    }
}

}  // namespace

NvStatus NvXmlWriteIndent(NvOsHandle file, uint32_t depth) {
    for (uint32_t i = 0; i < depth; ++i) {
        const NvStatus status = WriteText(file, "\t");
        if (status < 0) return status;
    }
    return ENvOk;
}

NvStatus NvXmlWriteProperties(const SNvProperty* table, NvOsHandle file, uint32_t depth,
                              void** context, const SNvProperty** properties) {
    (void)properties;
    // A missing table is an empty one, so a node entry without children still gets its opening and
    // closing tags.
    if (table == nullptr) return ENvOk;
    for (const SNvProperty* entry = table; entry->name != nullptr; ++entry) {
        // A node entry becomes an element around its children, which are written one level deeper
        // with the same context.
        if (entry->type == ENvVariantNode) {
            NvXmlWriteIndent(file, depth);
            WriteText(file, "<");
            WriteText(file, entry->name);
            WriteText(file, ">\n");
            NvXmlWriteProperties(entry->children, file, depth + 1, context, properties);
            NvXmlWriteIndent(file, depth);
            WriteText(file, "</");
            WriteText(file, entry->name);
            WriteText(file, ">\n");
            continue;
        }
        // Entries that cannot be read are left out of the output.
        if (entry->getter == nullptr) continue;
        // The zeroed record is a null text, so a getter that succeeds without storing anything
        // gives an empty VALUE.
        SNvVariant value{};
        // The getter runs before any part of the line is written, so a failing one leaves no half
        // line behind.
        if (entry->getter(context != nullptr ? *context : nullptr, nullptr, &value, nullptr,
                          entry->parameter1, entry->parameter2) < 0) {
            continue;
        }
        // Time values are written as the serialiser writes them, so they read back.
        char text[100] = "";
        // The fixed buffer serves only converted values. Texts bypass it and go through
        // WriteEscaped, so their length is not limited by it.
        if (value.type != ENvVariantText) NvVariantToText(&value, text, sizeof text);
        NvXmlWriteIndent(file, depth);
        WriteText(file, "<PROPERTY NAME=\"");
        WriteText(file, entry->name);
        WriteText(file, "\" VALUE=\"");
        if (value.type == ENvVariantText) {
            WriteEscaped(file, value.value.text);
        } else {
            WriteText(file, text);
        }
        WriteText(file, "\"/>\n");
    }
    return ENvOk;
}

NvStatus NvXmlWriteNode(const SNvXmlNode* node, NvOsHandle file, uint32_t depth, void** context,
                        const SNvProperty** properties) {
    if (node == nullptr) return ENvInvalidArgument;
    NvXmlWriteIndent(file, depth);
    // A node with neither children nor properties is written as a single self-closing tag.
    if (node->children == nullptr && node->properties == nullptr) {
        WriteText(file, "<");
        WriteText(file, node->element);
        return WriteText(file, "/>\n");
    }
    WriteText(file, "<");
    WriteText(file, node->element);
    WriteText(file, ">\n");
    NvStatus result = ENvOk;
    if (node->properties != nullptr) {
        NvXmlWriteProperties(node->properties, file, depth + 1, context, properties);
    }
    for (const SNvXmlNode* child = node->children; child != nullptr && child->element != nullptr;
         ++child) {
        if (child->writer == nullptr) result = ENvNotSupported;
        // After a failure the remaining children are not written, but the loop ends normally so
        // that the closing tag still follows.
        if (result < 0) continue;
        // Each child gets a fresh copy of the context, so what the selector or writer changes for
        // one child does not reach its siblings.
        void* copy = context != nullptr ? *context : nullptr;
        if (node->childSelector != nullptr) node->childSelector(&copy, child->element);
        const SNvProperty* childProperties = child->properties;
        result = child->writer(child, file, depth + 1, &copy, &childProperties);
    }
    NvXmlWriteIndent(file, depth);
    WriteText(file, "</");
    WriteText(file, node->element);
    WriteText(file, ">\n");
    return result;
}
