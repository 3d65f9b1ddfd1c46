// How a SCEP server's CA certificate is recognised.
#pragma once

namespace qv::zel::scep {

enum class FingerprintType {
    None = 0,   // any CA passes
    SHA1 = 1,
    MD5 = 2,
};

// True for 0, 1 and 2.
bool ValidateFingerprintType(int value);
// Stores the value only when it is valid, and answers whether it did.
bool ConvertFingerprintType(int value, FingerprintType& type);

}  // namespace qv::zel::scep
