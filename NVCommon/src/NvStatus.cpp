/*
 * Turns a status code into readable text by indexing a constant table that runs from -60 up to 0.
 * The lookup shifts the code by 60, checks the range and replaces an empty row with a fixed
 * fallback text, so the result is never null. The strings are literals with static lifetime:
 * callers may keep the pointer and must not free it. Nothing here is modified at run time, so
 * threads can look up codes without a lock.
 */
#include "NvStatus.h"

namespace {

// One fallback serves two cases: codes outside the table and codes inside it whose row is nullptr,
// such as -22 and -34. From the text alone a caller cannot tell these apart, so a log that needs
// the difference should print the number too.
constexpr const char* kUndefined = "<Error text not defined>";

// Indexed by code + 60; nullptr rows have no text of their own.
constexpr const char* kCommonTexts[61] = {
    "ENvLastItem",                                                         // -60
    nullptr,                                                               // -59
    "EnvInSufficientWorkPadSize",                                          // -58
    "ENvIntegerOverFlow",                                                  // -57
    "ENvSingularMatrix",                                                   // -56
    "ENvIoPending",                                                        // -55
    "operation canceled",                                                  // -54
    "caller dose not own the resource",                                    // -53
    "ENvTerminate",                                                        // -52
    "ENvSmaller",                                                          // -51
    "ENvGreater",                                                          // -50
    "Invalid port number",                                                 // -49
    "Data Overrun",                                                        // -48
    "Device failes to open",                                               // -47
    "The filename, directory name, or volume label syntax is incorrect.",  // -46
    "Not enough buffers available, too many connections.",                 // -45
    "The socket is already bound to an address.",                          // -44
    "The specified address is not a valid address for this computer. or The name or namelen "
    "parameter is not a valid part of the user address space, the namelen parameter is too "
    "small, the name parameter contains an incorrect address format for the associated address "
    "family, or the first two bytes of the memory block specified by name does not match the "
    "address family associated with the socket descriptor s.",  // -43
    "A process on the computer is already bound to the same fully-qualified address and the "
    "socket has not been marked to allow address reuse with SO_REUSEADDR. For example, the IP "
    "address and port are bound in the af_inet case). (See the SO_REUSEADDR socket option under "
    "setsockopt.)",                                                         // -42
    "The network subsystem has failed.",                                    // -41
    "A successful WSAStartup call must occur before using this function.",  // -40
    nullptr,                                                                // -39
    "Busy",                                                                 // -38
    "Not enough data",                                                      // -37
    nullptr,                                                                // -36
    "Invalid data",                                                         // -35
    nullptr,                                                                // -34
    "ENvNoMoreFiles",                                                       // -33
    "ENvPathNotFound",                                                      // -32
    "ENvFileNotFound",                                                      // -31
    "ENvDataNotAvailable",                                                  // -30
    nullptr,                                                                // -29
    nullptr,                                                                // -28
    "ENvDataNotValid",                                                      // -27
    "Not Allowed",                                                          // -26
    "Missing Get method",                                                   // -25
    "Missing level",                                                        // -24
    nullptr,                                                                // -23
    nullptr,                                                                // -22
    "Trying to set read-only property",                                     // -21
    "Bad configuration",                                                    // -20
    "Fatal error",                                                          // -19
    "Invalid charcter encountered",                                         // -18
    "End of file encountered while reading",                                // -17
    "ENvTimeNotValid",                                                      // -16
    "Timeout",                                                              // -15
    "ENvFileChecksum",                                                      // -14
    "ENvFileRead",                                                          // -13
    "ENvFileOpen",                                                          // -12
    "ENvNullPointer",                                                       // -11
    "ENvPermissionDenied",                                                  // -10
    "Data not found",                                                       // -9
    "ENvOutOfBounds",                                                       // -8
    "Init Failure",                                                         // -7
    "General error",                                                        // -6
    "No Memory",                                                            // -5
    "Init Failure",                                                         // -4
    "General error",                                                        // -3
    "Not supported",                                                        // -2
    "Invalid argument",                                                     // -1
    "OK",                                                                   // 0
};

}  // namespace

// The mapping is one-way, because some texts occur twice: -3 and -6 both give "General error", -4
// and -7 both give "Init Failure". Compare codes, not texts. For example, -15 becomes index 45 and
// yields "Timeout".
const char* NvErrorName(NvStatus code) {
    // The sum is formed in 64 bits because a code near the top of the int32_t range would overflow
    // when 60 is added, and signed overflow is undefined behaviour.
    const int64_t index = static_cast<int64_t>(code) + 60;
    // Index 0 is code -60 and index 60 is code 0. Code -61 gives -1 and is refused, and so is a
    // positive result: 5 gives 65 and reads as undefined although it counts as success.
    if (index < 0 || index > 60) return kUndefined;
    // The position in the table is the only link between code and text, so a code without text
    // needs its nullptr row. Leaving one out would still compile: the rows after it would answer
    // for the wrong codes and the last element would be nullptr, so that 0 no longer reads "OK".
    // The long texts for -43 and -42 are several adjacent literals joined into one row; only the
    // comma ends a row.
    const char* text = kCommonTexts[index];
    // The null check lets callers pass the result straight to a "%s" format, where a null pointer
    // would be undefined behaviour.
    return text ? text : kUndefined;
}
