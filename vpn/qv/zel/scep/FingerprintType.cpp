/*
 * Accepts the numbers 0 to 2 as a fingerprint type and leaves the output untouched for others.
 */
#include "qv/zel/scep/FingerprintType.h"

namespace qv::zel::scep {

bool ValidateFingerprintType(int value) { return value >= 0 && value <= 2; }

bool ConvertFingerprintType(int value, FingerprintType& type) {
    if (!ValidateFingerprintType(value))
        return false;
    type = static_cast<FingerprintType>(value);
    return true;
}

}  // namespace qv::zel::scep
