#include "SimPersonality.h"

namespace usbdevsim {

const std::vector<SimPersonalityInfo>& Personalities()
{
    static const std::vector<SimPersonalityInfo> table = {
        {"bootrom", "chip boot ROM: takes the boot supporter in 64-byte frames, then comes back as \"ubs\"",
         &MakeBootRomPersonality},
        {"ubs", "USB boot supporter: UBS ping, init code and ROM load, then comes back as \"v7\"", &MakeUbsPersonality},
        {"v7", "boot image speaking download protocol version 7", &MakeV7ImagePersonality},
    };
    return table;
}

std::unique_ptr<SimPersonality> MakePersonality(const std::string& name)
{
    for (const SimPersonalityInfo& info : Personalities())
        if (name == info.name)
            return info.make();
    return nullptr;
}

} // namespace usbdevsim
