// What the FILE protocol does with one message: saves the aiding data of a
// data key into a file, or loads the aiding data of a request key from one.
#pragma once

#include <cstdint>

#include "NvAidingCallbacks.h"
#include "NvStatus.h"

// Saves the payload of a data key (EPHEMERIS, ALMANAC, IONOSPHERE, TLM, BITS
// for whole collections; POSITION always); 0 and nothing saved for another
// update type; -2 for other keys.
NvStatus NvCommFileSaveAidingTo(const char* fileName, uint32_t key,
                                const SNvAidingPayload* payload);

// Loads the data of a request key (bit 15 may be set) into a block allocated
// here (NvMemoryAllocate, owner "file", name "data"; the caller frees it). The
// block is left allocated whether or not the load succeeded; *dataKey gets the
// key under which the data goes back to the engine. -2 for other keys.
NvStatus NvCommFileLoadAidingFrom(const char* fileName, uint32_t fileType, uint32_t requestKey,
                                  void** block, uint16_t* dataKey);
