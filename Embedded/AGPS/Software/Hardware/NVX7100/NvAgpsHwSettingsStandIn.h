// The suspended flag as the settings stand-in keeps it.
#pragma once

#include <cstdint>

struct SNvAgpsHwContext;

bool NvAgpsHwStandInSuspended(const SNvAgpsHwContext* hw);
