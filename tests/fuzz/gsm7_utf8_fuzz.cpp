// MapUTF8ToGSM7 and the GSM 7-bit decoder.
#include "wan/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lum::test::wan::fuzz_one(lum::test::wan::check_gsm7, data, size);
}
