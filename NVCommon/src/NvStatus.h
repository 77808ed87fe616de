// Engine status codes: zero or positive is success, negative a failure.
// Magnitudes below 1024 are the common list below; larger codes come in
// blocks of 1024 per module (core, signal processing, hardware, events).
#pragma once

#include <cstdint>

typedef int32_t NvStatus;

enum ENvStatus : int32_t {
    ENvOk = 0,
    ENvInvalidArgument = -1,
    ENvNotSupported = -2,
    ENvGeneralFailure = -3,
    ENvInitFailure = -4,
    ENvNoMemory = -5,
    ENvGeneralError = -6,
    ENvInitError = -7,
    ENvOutOfBounds = -8,
    ENvDataNotFound = -9,
    ENvPermissionDenied = -10,
    ENvNullPointer = -11,
    ENvFileOpen = -12,
    ENvFileRead = -13,
    ENvFileChecksum = -14,
    ENvTimeout = -15,
    ENvTimeNotValid = -16,
    ENvEndOfFile = -17,
    ENvInvalidCharacter = -18,
    ENvFatalError = -19,
    ENvBadConfiguration = -20,
    ENvReadOnlyProperty = -21,
    ENvAborted = -22,  // a flow gave up: abort word set or previous state aborted
    ENvMissingLevel = -24,
    ENvMissingGetMethod = -25,
    ENvNotAllowed = -26,
    ENvDataNotValid = -27,
    ENvDataNotAvailable = -30,
    ENvFileNotFound = -31,
    ENvPathNotFound = -32,
    ENvNoMoreFiles = -33,
    ENvInvalidData = -35,
    ENvNotEnoughData = -37,
    ENvBusy = -38,
    ENvAnyFailure = -39,  // transition code only: matches any negative result
    ENvSocketNotStarted = -40,
    ENvNetworkDown = -41,
    ENvAddressInUse = -42,
    ENvAddressNotAvailable = -43,
    ENvSocketAlreadyBound = -44,
    ENvNoBuffers = -45,
    ENvInvalidName = -46,
    ENvDeviceOpen = -47,
    ENvDataOverrun = -48,
    ENvInvalidPort = -49,
    ENvGreater = -50,
    ENvSmaller = -51,
    ENvTerminate = -52,
    ENvNotOwner = -53,
    ENvOperationCanceled = -54,
    ENvIoPending = -55,
    ENvSingularMatrix = -56,
    ENvIntegerOverFlow = -57,
    EnvInSufficientWorkPadSize = -58,
    ENvLastItem = -60,
};

// Text of a code of the common list; "<Error text not defined>" otherwise.
const char* NvErrorName(NvStatus code);
