// The Internet checksum (RFC 1071).
#pragma once

namespace qv::zel {

// Over len bytes taken as 16-bit words whose first byte is the low byte;
// stored back in that order it is the standard checksum.
unsigned short CalculateCheck(unsigned char const* data, unsigned len);

}  // namespace qv::zel
