/*
 * Keeps one fixed table that ties each personality's name to its description and factory function,
 * and builds a personality by looking its name up there, so a new one becomes selectable by adding
 * a row.
 */
#include "SimPersonality.h"

namespace usbdevsim {

const std::vector<SimPersonalityInfo>& Personalities() {
    static const std::vector<SimPersonalityInfo> table = {
        {"bootrom",
         "chip boot ROM: takes the boot supporter in 64-byte frames, then comes back as \"ubs\"",
         &MakeBootRomPersonality},
        {"ubs", "USB boot supporter: UBS ping, init code and ROM load, then comes back as \"v7\"",
         &MakeUbsPersonality},
        {"v7", "boot image speaking download protocol version 7", &MakeV7ImagePersonality},
        {"bootrom6",
         "V6 chip boot ROM: takes the V6 boot supporter in 64-byte frames, then comes back as "
         "\"ubs6\"",
         &MakeV6BootRomPersonality},
        {"ubs6",
         "V6 USB boot supporter: UBS ping, init code and ROM load, then comes back as \"v6\"",
         &MakeV6UbsPersonality},
        {"v6", "boot image speaking download protocol version 6", &MakeV6ImagePersonality},
    };
    return table;
}

std::unique_ptr<SimPersonality> MakePersonality(const std::string& name) {
    // The comparison is exact and case-sensitive, and the first match wins: a row repeating an
    // earlier name would never be reached.
    for (const SimPersonalityInfo& info : Personalities())
        if (name == info.name) return info.make();
    return nullptr;
}

}  // namespace usbdevsim
