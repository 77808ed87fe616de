// The snapshot request as signal processing reads it: the core's record.
#pragma once

#include "NvFmSnapRequest.h"
