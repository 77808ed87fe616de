// What names the objects that the processes of one device root share
// (named events and semaphores, window sockets): a hash of the device root
// folder however it is spelled.
#pragma once

#include <cstdint>
#include <string>

// FNV-1a (64 bits) of a text.
uint64_t DeviceTextHash(const std::string& text);
// The hash of the real path of the OS layer's device root.
uint64_t DeviceRootHash();
