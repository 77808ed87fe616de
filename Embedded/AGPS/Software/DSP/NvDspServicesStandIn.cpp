// Stand-in for the signal-processing and navigation work-pad sizes that the
// engine core takes before any snapshot is processed: the real units'
// figures. Replace each when its unit lands.
#include "NvDspServices.h"

uint32_t NvSearchGetWorkPadSize(void) { return 869312; }
uint32_t NvSearchGetContextSize(void) { return 868216; }


