// What the acquisition flows call of their neighbours: the snapshot service
// and time reference of the engine core, the navigation's predictions, the
// front end and signal processing's tracking. The flows call these names
// only, so that their tests link recording fakes in their place.
#pragma once

#include <cstdint>

#include "NvAgpsHw.h"
#include "NvFm.h"
#include "NvFmFlowRecords.h"
#include "NvFmNavInfo.h"
#include "NvFmTimeReference.h"
#include "NvStatus.h"
#include "NvTrack.h"
#include "trnPredict.h"

struct SNvEngineContext;

// ---- Front end ----------------------------------------------------------------
// The flows' own entry to front-end operations the front end does not offer
// yet; the engine's stand-in answers for a board that is always up.
// Powers the front end up again at the drift; 0 or the first failure.
NvStatus NvFmFlowHwPowerUp(SNvEngineContext* context, float drift, void* statusArea);
// Sets the capture read size (0 ends a streamed capture) and reports the
// read time-out to use.
NvStatus NvFmFlowHwSetReadSize(SNvEngineContext* context, uint32_t blockMs, uint32_t* readTimeoutMs);
