// HID report descriptors from anywhere: parsing succeeds with lengths that
// fit their fields or fails naming a byte inside the descriptor, the same
// way every time.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "HidReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    const auto parsed = HidReportDescriptor::Parse(data, size, &error);
    std::string again_error;
    const auto again = HidReportDescriptor::Parse(data, size, &again_error);
    NV_FUZZ_CHECK(parsed.has_value() == again.has_value() && error == again_error);
    if (!parsed) {
        NV_FUZZ_CHECK(error.rfind("byte ", 0) == 0);
        NV_FUZZ_CHECK(std::strtoul(error.c_str() + 5, nullptr, 10) <= size);
        return 0;
    }
    const HidPreparsedData p = parsed->Preparse();
    HidCaps caps;
    NV_FUZZ_CHECK(HidP_GetCaps(&p, &caps) == kHidpStatusSuccess);
    size_t outputs = 0;
    for (size_t i = 0; i < parsed->reports.size(); ++i) {
        const HidReportLengths& r = parsed->reports[i];
        NV_FUZZ_CHECK((r.id != 0) == parsed->numbered);
        for (size_t j = 0; j < i; ++j) NV_FUZZ_CHECK(parsed->reports[j].id != r.id);
        NV_FUZZ_CHECK(r.InputBytes() <= 65534 && r.OutputBytes() <= 65534 &&
                      r.FeatureBytes() <= 65534);
        NV_FUZZ_CHECK(r.InputBytes() < caps.input_report_length || r.InputBytes() == 0);
        NV_FUZZ_CHECK(r.OutputBytes() < caps.output_report_length || r.OutputBytes() == 0);
        NV_FUZZ_CHECK(r.FeatureBytes() < caps.feature_report_length || r.FeatureBytes() == 0);
        if (r.OutputBytes() > 0) {
            NV_FUZZ_CHECK(outputs < p.output_reports.size() &&
                          p.output_reports[outputs].id == r.id);
            NV_FUZZ_CHECK(p.output_reports[outputs].length == r.OutputBytes() + 1);
            ++outputs;
        }
    }
    NV_FUZZ_CHECK(outputs == p.output_reports.size());
    return 0;
}
