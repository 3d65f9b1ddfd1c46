// ParseSMSStatusReport: two bytes of length, then the report.
#include "wan/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lum::test::wan::fuzz_one(lum::test::wan::check_status_report, data, size);
}
