// The NMEA tables: command words and incoming sentence words.
#include "NvNmea.h"

// Several words share a code; the first of them is the one written out.
const SNvLookupEntry ENvNmeaCommand[] = {
    {"FAC", 1},
    {"CS", 2},
    {"COLDSTART", 2},
    {"ACS", 3},
    {"AIDEDCOLDSTART", 3},
    {"WS", 4},
    {"WARMSTART", 4},
    {"HS", 5},
    {"HOTSTART", 5},
    {"ADT", 6},
    {"AIDEDTRACKING", 6},
    {"ATT", 7},
    {"AUTOTRACKING", 7},
    {"STANDBY", 8},
    {"CM", 9},
    {"CHECKMEM", 9},
    {"HST", 11},
    {"UHS", 12},
    {"RUGH", 15},
    {"BIASINC", 16},
    {"LTECOLDSTART", 17},
    {"LTEC", 17},
    {"SIM", 10},
    {"CLE", 18},
    {"GO", 19},
    {"BIASDEC", 20},
    {"SPD", 21},
    {"RSUM", 22},
    {"ST", 23},
    {"REC", 24},
    {"IDLEON", 25},
    {"IDLEOFF", 26},
    {"XL", 27},
    {nullptr, 0},
};

// Minimum field counts include the word: GGA needs its altitude (field 9),
// RMC its course (8), GLL its status (6), VTG its km/h speed (7), ZDA its year (4).
const SNvNmeaSentenceEntry NvNmeaSentenceTable[] = {
    {"GPGGA", 10, NvNmeaParseGga},  {"GPGSV", 4, NvNmeaParseGsv},   {"GPRMC", 9, NvNmeaParseRmc},
    {"GPGSA", 3, NvNmeaParseGsa},   {"GPGLL", 7, NvNmeaParseGll},   {"GPVTG", 8, NvNmeaParseVtg},
    {"GPZDA", 5, NvNmeaParseZda},   {"PNVDS", 2, NvNmeaParsePnvds}, {"PNVDC", 2, NvNmeaParsePnvdc},
    {"PNVDP", 2, NvNmeaParsePnvdp}, {"PNVXL", 1, NvNmeaParsePnvxl}, {nullptr, 0, nullptr},
};
