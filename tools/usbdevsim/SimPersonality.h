// The personalities a simulated device can have, registered in one table.
#pragma once

#include "SimDevice.h"

#include <memory>
#include <string>
#include <vector>

namespace usbdevsim {

struct SimPersonalityInfo {
    const char* name;
    const char* description;
    std::unique_ptr<SimPersonality> (*make)();
};

const std::vector<SimPersonalityInfo>& Personalities();
// Null for an unknown name.
std::unique_ptr<SimPersonality> MakePersonality(const std::string& name);

// One per personality, defined beside it.
std::unique_ptr<SimPersonality> MakeBootRomPersonality();
std::unique_ptr<SimPersonality> MakeUbsPersonality();
std::unique_ptr<SimPersonality> MakeV7ImagePersonality();
std::unique_ptr<SimPersonality> MakeV6BootRomPersonality();
std::unique_ptr<SimPersonality> MakeV6UbsPersonality();
std::unique_ptr<SimPersonality> MakeV6ImagePersonality();

}  // namespace usbdevsim
