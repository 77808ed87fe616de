// A line's speed at any rate in bits per second. Linux takes a rate without
// its own Bnnn code (14400, 28800, ...) through termios2 and BOTHER; the
// kernel's termios2 cannot share a unit with the C library's termios, so it
// lives apart.
#pragma once

#include <cstdint>

// Sets both directions of the open line to rate; 0 or the errno of the failure.
int NvOsLineSpeedSet(int fd, uint32_t rate);
// The output speed the line holds; 0 or the errno of the failure.
int NvOsLineSpeedGet(int fd, uint32_t* rate);
