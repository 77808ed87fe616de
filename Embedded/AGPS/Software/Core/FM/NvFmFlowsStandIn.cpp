// Stand-in for the job handlers of the flows not built yet: each refuses its
// job. The automatic mode and its verify job are the flows library's own.
#include "NvFmContext.h"
#include "NvFmFlows.h"

namespace {

NvStatus NotSupported(void*, SNvJob*, uint8_t*, uint32_t) { return ENvNotSupported; }

}  // namespace

NvStatus NvFmSubFrameJob(void* c, SNvJob* j, uint8_t* p, uint32_t s) { return NotSupported(c, j, p, s); }

