// ParsePdu, on the bytes as PDU text and as PDU bytes.
#include "wan/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lum::test::wan::fuzz_one(lum::test::wan::check_pdu, data, size);
}
