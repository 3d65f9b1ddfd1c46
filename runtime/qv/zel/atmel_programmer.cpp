/*
 * Programs flash through a co-processor driver, one page at a time. SetTempData gathers bytes in a
 * local buffer along with the page address and length, and WriteTempDataToAtmel sends them over,
 * erases the page and writes it. Init must open the device first. Writing leaves the local buffer
 * as it was, so ResetTempData has to come before the next page.
 */
#include "qv/zel/atmel_programmer.h"

#include <algorithm>
#include <cstring>

#include "lum/platform/hardware.h"
#include "qv/reporters.h"

namespace qv::zel::atmel_programmer {

namespace requests = lum::platform::coprocessor::requests;

AtmelProgrammer::AtmelProgrammer(std::string device_path)
    : device_path_(std::move(device_path)), driver_(device_path_.c_str()) {}

bool AtmelProgrammer::Init() {
    if (driver_.IsOpen())
        qv::__qv_assert_failed("../atmel-programmer", 70, "Init");
    // Open replaces a descriptor still open instead of leaking it
    return driver_.Open();
}

void AtmelProgrammer::Close() { driver_.Close(); }

bool AtmelProgrammer::ReadInformationFromDevice() {
    bool version_read = driver_.Read(requests::version, version_);
    // Starts at 0, which the test below refuses, so a read that stores nothing leaves mode_ alone.
    std::uint32_t mode = 0;
    bool mode_read = driver_.Read(requests::mode, mode);
    if (mode != 1 && mode != 2)
        return false;
    mode_ = mode;
    return version_read && mode_read;
}

void AtmelProgrammer::ResetTempData() {
    std::memset(page_buffer_, 0, sizeof page_buffer_);
    page_length_ = 0;
}

void AtmelProgrammer::SetTempData(std::uint32_t address, std::uint8_t byte) {
    // Address 0x1234 gives at = 52, page address 0x1200 and a length of at least 53. Only the
    // latest page address is kept, so bytes stored between two resets must share one page.
    unsigned at = address % page_size;
    page_buffer_[at] = byte;
    page_address_ = address - at;
    page_length_ = std::max(page_length_, at + 1);
}

void AtmelProgrammer::SetTempData(std::uint32_t address, std::uint8_t const* bytes,
                                  unsigned count) {
    // Unlike the single-byte form, the address is not rounded down to a page; bytes beyond 64 are
    // dropped.
    page_address_ = address;
    page_length_ = std::min(count, page_size);
    std::memcpy(page_buffer_, bytes, page_length_);
}

bool AtmelProgrammer::WriteTempDataToAtmel() {
    // No byte stored: the page address still names the page before, which
    // must not be erased and written again.
    if (page_length_ == 0)
        return true;
    if (!SetProgrammingAddress(page_address_))
        return false;
    unsigned from = 0, left = page_length_;
    // A transfer holds at most 32 bytes: a length of 50 goes as 32 and then 18, with the address
    // moved on by 32 in between.
    if (left > 32) {
        if (!WriteToTempData(32, page_buffer_) || !SetProgrammingAddress(page_address_ + 32))
            return false;
        from = 32;
        left -= 32;
    }
    // The chain fixes the order: if the transfer fails, no erase is requested.
    return WriteToTempData(left, page_buffer_ + from) && ErasePage() && WriteTempPageToFlash();
}

bool AtmelProgrammer::WriteToTempData(unsigned count, std::uint8_t const* bytes) {
    return driver_.WriteData(requests::write_temp_data, bytes,
                             std::min<unsigned>(count, lum::platform::coprocessor::max_data));
}

bool AtmelProgrammer::SetProgrammingAddress(std::uint32_t address) {
    return driver_.Write(requests::programming_address, address);
}

bool AtmelProgrammer::ErasePage() { return driver_.Command(requests::erase_page); }

bool AtmelProgrammer::WriteTempPageToFlash() { return driver_.Command(requests::write_page); }

bool AtmelProgrammer::Guarded(unsigned request) {
    std::uint8_t guard[4];
    // Lowest byte first, whatever the host's byte order: 0x11223344 would go out as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        guard[i] = static_cast<std::uint8_t>(lum::platform::hardware::coprocessor_guard >> (8 * i));
    return driver_.WriteData(request, guard, sizeof guard);
}

bool AtmelProgrammer::InvalidateApplication() { return Guarded(requests::invalidate_application); }

bool AtmelProgrammer::ResetAtmel() { return Guarded(requests::reset); }

bool AtmelProgrammer::ReadData(std::uint16_t& word) {
    std::uint32_t v = 0;
    if (!driver_.Read(requests::read_word, v))
        return false;
    word = static_cast<std::uint16_t>(v);
    return true;
}

bool AtmelProgrammer::ReadWord(std::uint32_t address, std::uint16_t& word) {
    return SetProgrammingAddress(address) && ReadData(word);
}

}  // namespace qv::zel::atmel_programmer
