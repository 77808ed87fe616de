/*
 * Turns the characters & < > " into entities when text is written and five entities back into
 * characters when it is read. Each direction is one forward pass without shared state. Reading
 * undoes writing because every '&' is itself escaped, so text that already looked like an entity
 * comes back unchanged.
 */
#include "NvXmlText.h"

#include <cstring>

NvStatus NvXmlEscape(const char* text, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return ENvInvalidArgument;
    uint32_t n = 0;
    buffer[0] = '\0';
    if (text == nullptr) return ENvOk;
    for (const char* p = text; *p != '\0'; ++p) {
        const char* piece = nullptr;
        switch (*p) {
            case '&':
                piece = "&amp;";
                break;
            case '<':
                piece = "&lt;";
                break;
            case '>':
                piece = "&gt;";
                break;
            case '"':
                piece = "&quot;";
                break;
            default:
                break;
        }
        const uint32_t len = piece != nullptr ? static_cast<uint32_t>(std::strlen(piece)) : 1;
        // Keeps one byte for the terminator and never splits an entity: with size 6, "a&" needs 1
        // + 5 + 1 = 7 bytes, so the buffer ends as "a".
        if (n + len + 1 > size) {
            buffer[n] = '\0';
            return ENvNoMemory;
        }
        if (piece != nullptr) {
            std::memcpy(buffer + n, piece, len);
        } else {
            buffer[n] = *p;
        }
        n += len;
    }
    buffer[n] = '\0';
    return ENvOk;
}

void NvXmlUnescape(char* text) {
    if (text == nullptr) return;
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    char* out = text;
    // Output cannot overtake input, since each replacement is shorter. Replaced text is not
    // scanned again: "&amp;lt;" becomes "&lt;", not "<".
    for (const char* in = text; *in != '\0';) {
        bool replaced = false;
        if (*in == '&') {
            for (const auto& e : kEntities) {
                const size_t len = std::strlen(e.entity);
                if (std::strncmp(in, e.entity, len) == 0) {
                    *out++ = e.c;
                    in += len;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) *out++ = *in++;
    }
    *out = '\0';
}
