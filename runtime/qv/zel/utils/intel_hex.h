// Reads bytes by address from an Intel HEX file.
//
// A record line: start code, byte count (2 digits), load offset (4),
// record type (2), the data (2 digits a byte) and a checksum (2).  A
// record's byte range is its load offset and byte count; extended-address
// records are not applied.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qv::zel::utils::intel_hex {

class IntelHexLine {
public:
    // The count's characters are all there and the checksum holds.
    bool ValidateLine(std::string const& text) const;
    // ValidateLine, and a record type from 0 to 5; then the fields.
    bool ParseLine(std::string const& text);
    bool ContainsByteAddress(std::uint32_t byte_address) const;
    bool ReadByteAddress(std::uint32_t byte_address, std::uint8_t& byte) const;

    std::string data;            // the data field as hexadecimal text
    std::uint32_t address = 0;   // load offset
    std::uint8_t length = 0;     // byte count
    std::uint32_t type = 0;      // record type
};

class IntelHexFileManager {
public:
    IntelHexFileManager() = default;
    ~IntelHexFileManager() { Close(); }
    IntelHexFileManager(IntelHexFileManager const&) = delete;
    IntelHexFileManager& operator=(IntelHexFileManager const&) = delete;

    bool Init(std::string const& path);
    void Close();

    // From the start of the file, the first record holding `address`.
    bool SetReadAddress(std::uint32_t address);
    // Reads records forward; false (and read address 0) at the end of the
    // data or at a record that does not parse.
    bool SearchForAddress(std::uint32_t address);
    // The byte at the read address, which then advances; searches forward
    // when the current record does not hold it.
    bool ReadByte(std::uint8_t& byte);

    // True when a search stopped at a record that does not parse (not at
    // the end of the data): the data is corrupt, not finished.
    bool Corrupt() const { return corrupt_; }
    // Reads the whole file: true when every record up to the end-of-file
    // record (or the end of the file) parses.
    bool Check();

    std::uint32_t ReadAddress() const { return read_address_; }

private:
    std::FILE* file_ = nullptr;
    IntelHexLine line_;
    std::uint32_t read_address_ = 0;
    bool corrupt_ = false;
};

}  // namespace qv::zel::utils::intel_hex
