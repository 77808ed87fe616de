// UTF-8 <-> UTF-16 for texts that cross between the Linux side (UTF-8) and
// the device's records and file systems (UTF-16 code units).
//
//   NvUtf8ToUtf16("a\xC3\xA9") == u"a\u00E9"
//   NvUtf16ToUtf8(u"\U0001F600") == "\xF0\x9F\x98\x80"
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Well-formed sequences are decoded; every byte that does not begin one (a
// stray continuation byte, a cut or overlong sequence, an encoded surrogate,
// a value past U+10FFFF) is taken alone as a Latin-1 character and decoding
// goes on at the next byte, so names written in Latin-1 keep their letters.
std::u16string NvUtf8ToUtf16(std::string_view text);

// The same, but nothing for a text that is not well-formed UTF-8.
std::optional<std::u16string> NvUtf8ToUtf16Exact(std::string_view text);

// Surrogate pairs become one four-byte sequence; a lone surrogate becomes
// U+FFFD, the replacement character.
std::string NvUtf16ToUtf8(std::u16string_view text);

// The same, but nothing for a text that holds a lone surrogate.
std::optional<std::string> NvUtf16ToUtf8Exact(std::u16string_view text);
