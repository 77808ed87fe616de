// An NMEA state with a recording port: what would go to the interfaces and
// what would go to the handlers, plus the helpers the NMEA tests share.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "NvNmea.h"
#include "NvTime.h"

class NvNmeaTestPort {
public:
    struct Write {
        std::string bytes;
        bool openOnly;
    };
    struct Delivery {
        uint32_t key;
        UNvNmeaRecord record;
        std::string sentence;  // what the record's sentence pointer showed during the call
        std::string text;      // STATUS text, PNVDP path "=" value
    };

    NvNmeaTestPort() {
        SNvNmeaPort port{&NvNmeaTestPort::WriteFn, &NvNmeaTestPort::DeliverFn, this};
        NvNmeaStateInit(&nmea, &port);
    }
    ~NvNmeaTestPort() { NvNmeaStateDestroy(&nmea); }

    // Sentences written to open interfaces (the banner is written to all).
    std::vector<std::string> Sentences() const {
        std::vector<std::string> out;
        for (const auto& w : writes)
            if (w.openOnly) out.push_back(w.bytes);
        return out;
    }

    SNvNmea nmea;
    std::vector<Write> writes;
    std::vector<Delivery> deliveries;
    NvStatus writeStatus = 0;
    NvStatus deliverStatus = 0;

private:
    static NvStatus WriteFn(void* user, const uint8_t* bytes, uint32_t length, bool openOnly) {
        auto* self = static_cast<NvNmeaTestPort*>(user);
        self->writes.push_back(
            {std::string(reinterpret_cast<const char*>(bytes), length), openOnly});
        return self->writeStatus;
    }
    static NvStatus DeliverFn(void* user, uint32_t key, void* payload) {
        auto* self = static_cast<NvNmeaTestPort*>(user);
        Delivery d{key, *static_cast<UNvNmeaRecord*>(payload), "", ""};
        const UNvNmeaRecord& r = d.record;
        if (key == NV_NMEA_KEY_COMMAND && r.command.sentence) d.sentence = r.command.sentence;
        if (key == NV_NMEA_KEY_NMEA && r.head.sentence) d.sentence = r.head.sentence;
        if (key == NV_NMEA_KEY_XLOG && r.xlog.sentence) d.sentence = r.xlog.sentence;
        if (key == NV_NMEA_KEY_STATUS) {
            d.text = r.status.text ? r.status.text : "";
            d.sentence = r.status.sentence ? r.status.sentence : "";
        }
        if (key == NV_NMEA_KEY_PROP_SET || key == NV_NMEA_KEY_PROP_GET_REQUEST ||
            key == NV_NMEA_KEY_PROPERTY) {
            const SNvNmeaPropertyRecord& p = *static_cast<SNvNmeaPropertyRecord*>(payload);
            d.text = std::string(p.path) + "=" +
                     (p.value && p.value->value.text ? p.value->value.text : "<null>");
        }
        self->deliveries.push_back(d);
        return self->deliverStatus;
    }
};

// Radians whose product with the protocols' factor gives exactly `degrees`
// (when such a double exists), so golden texts can be written by hand.
inline double NvTestRadians(double degrees) {
    const double k = 57.29577951308232;
    double r = degrees / k;
    for (int i = 0; i < 64 && r * k != degrees; ++i)
        r = std::nextafter(r, r * k < degrees ? INFINITY : -INFINITY);
    return r;
}

// Sets the GPS-UTC leap seconds of the time conversions.
inline void NvTestSetLeapSeconds(int8_t leap) {
    NvTimeUtcParamsSet(static_cast<uint32_t>(static_cast<uint8_t>(leap)) << 16);
}

// GPS time of a UTC calendar date (month and day from 1).
inline SNvGpsTime NvTestGpsTime(int year, int month, int day, int hour, int minute, int second) {
    SNvCalendarTime c{};
    c.year = static_cast<uint16_t>(year);
    c.month = static_cast<uint16_t>(month - 1);
    c.day = static_cast<uint16_t>(day - 1);
    c.hour = static_cast<uint16_t>(hour);
    c.minute = static_cast<uint16_t>(minute);
    c.second = static_cast<uint16_t>(second);
    SNvGpsTime t{};
    NvTimeFromCalendar(&c, &t);
    return t;
}

// Splits "$BODY*XX\r\n" into its body and checks the checksum independently.
inline bool NvTestSplitSentence(const std::string& sentence, std::string* body, std::string* why) {
    if (sentence.size() < 6 || sentence[0] != '$') {
        *why = "no '$' or too short: " + sentence;
        return false;
    }
    if (sentence.compare(sentence.size() - 2, 2, "\r\n") != 0) {
        *why = "no CR LF: " + sentence;
        return false;
    }
    const size_t star = sentence.size() - 5;
    if (sentence[star] != '*') {
        *why = "no '*' before two digits: " + sentence;
        return false;
    }
    unsigned sum = 0;
    for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
    char want[3];
    std::snprintf(want, sizeof want, "%02X", sum);
    if (sentence.compare(star + 1, 2, want) != 0) {
        *why = "checksum " + sentence.substr(star + 1, 2) + " instead of " + want + ": " + sentence;
        return false;
    }
    *body = sentence.substr(0, star);
    return true;
}
