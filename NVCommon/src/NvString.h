// Text operations: copy, compare, search, a tokenizer and the number parsers
// with their unit suffixes. Texts are 8-bit and zero-terminated.
#pragma once

#include <cstdint>

#include "NvOsTypes.h"
#include "NvStatus.h"
#include "NvTime.h"

struct SNvTokenizer {
    char* text;           // written into while tokens are taken
    uint32_t length;      // of the text
    char separators[16];  // at most 15, the 16th always 0
    uint32_t cursor;      // index of the next character to examine
    char saved;           // the character the last token's terminator replaced
};

// 0 for a null or empty text.
uint32_t NvStringLength(const char* text);
// First occurrence; null when absent or an argument is null.
char* NvStringFindChar(const char* text, char character);
char* NvStringFindAny(const char* text, const char* set);
char* NvStringFind(const char* text, const char* searched);
// Size 0, or at least the source length plus one: the whole source and its
// terminator; a smaller size: exactly size characters and no terminator. -1 null.
NvStatus NvStringCopy(char* target, const char* source, uint32_t size);
// Appends; returns text (null, and nothing appended, when an argument is null).
char* NvStringConcat(char* text, const char* appended);
// 0 equal, -50 a after b, -51 a before b (unsigned bytes), -1 null argument.
// n = 0 compares the whole texts; otherwise the first n characters.
NvStatus NvStringEqual(const char* a, const char* b, uint32_t n);

// 0; -1 when an argument is null. The separator set is cut to 15 characters.
NvStatus NvStringTokenizerInit(SNvTokenizer* tokenizer, char* text, const char* separators);
// 0 with the next token (terminated until the next call); -8 no more text;
// -9 only separators were left; -1 null argument.
NvStatus NvStringTokenNext(SNvTokenizer* tokenizer, char** token);

// Decimal texts with an optional fraction and exponent; 0 when anything is
// left over. NvStringToFloat skips no leading blanks, NvStringToDouble does.
float NvStringToFloat(const char* text);
NvStatus NvStringParseFloat(const char* text, float* value);
double NvStringToDouble(const char* text);
NvStatus NvStringParseDouble(const char* text, double* value);

// '0'-'7' in every base, '8' and '9' in 10 and 16, 'a'-'f'/'A'-'F' in 16;
// -18 when the character is no digit of the base.
NvStatus NvCharToDigit(char character, uint32_t base, uint32_t* value);
// Decimal or 0x hexadecimal, optionally followed by a unit of the time-unit
// table (K B, M minutes, ...) that multiplies it; wraps modulo 2^32.
// 0; -1 null; -18 invalid text (the digits read are still stored).
NvStatus NvStringToU32(const char* text, uint32_t* value);
// As NvStringToU32, storing the low bits; -1 when the value does not fit.
NvStatus NvStringToU16(const char* text, uint16_t* value);
NvStatus NvStringToU8(const char* text, uint8_t* value);
// Optional sign or 0x prefix, no units; -18 when text is left over (value still stored).
NvStatus NvStringToI32(const char* text, int32_t* value);
// 0; -1 null; -18 on a sign or an invalid character (the value is then not to be used).
NvStatus NvStringToU64(const char* text, SNvInt64* value);
// Duration text such as "1H30M" or "250" (milliseconds) into a time; 0, or
// the status of the last unit not found; -1 null argument or a unit name
// longer than 19 letters.
NvStatus NvTimeFromText(const char* text, SNvGpsTime* time);
