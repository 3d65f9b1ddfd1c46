// The programming requests of a co-processor's boot loader: a 64-byte
// page buffer filled in pieces of at most 32 bytes, then erased and
// written to flash page by page.
#pragma once

#include <cstdint>
#include <string>

#include "lum/platform/coprocessor.h"

namespace qv::zel::atmel_programmer {

class AtmelProgrammer {
public:
    static constexpr unsigned page_size = 64;

    explicit AtmelProgrammer(std::string device_path);
    ~AtmelProgrammer() { Close(); }
    AtmelProgrammer(AtmelProgrammer const&) = delete;
    AtmelProgrammer& operator=(AtmelProgrammer const&) = delete;

    bool Init();
    void Close();

    // Version and mode; false for a mode other than 1 or 2 (kept as it was).
    bool ReadInformationFromDevice();

    void ResetTempData();
    // One byte at its address: the page address becomes its page.
    void SetTempData(std::uint32_t address, std::uint8_t byte);
    void SetTempData(std::uint32_t address, std::uint8_t const* bytes, unsigned count);
    // Buffer to flash: the page buffer, an erase, a page write.  An empty
    // buffer writes nothing.
    bool WriteTempDataToAtmel();

    // At most 32 bytes to the co-processor's page buffer.
    bool WriteToTempData(unsigned count, std::uint8_t const* bytes);
    bool SetProgrammingAddress(std::uint32_t address);
    bool ErasePage();
    bool WriteTempPageToFlash();
    bool InvalidateApplication();
    bool ResetAtmel();
    bool ReadData(std::uint16_t& word);
    bool ReadWord(std::uint32_t address, std::uint16_t& word);

    std::uint32_t Mode() const { return mode_; }
    std::uint32_t Version() const { return version_; }
    std::uint32_t PageAddress() const { return page_address_; }
    unsigned PageLength() const { return page_length_; }

private:
    bool Guarded(unsigned request);

    std::string device_path_;
    lum::platform::coprocessor::driver driver_;
    std::uint32_t mode_ = 2;                    // 1 boot loader, 2 application
    std::uint32_t version_ = 0;
    std::uint32_t page_address_ = 0;            // byte address of the buffer's page
    std::uint8_t page_buffer_[page_size] = {};
    unsigned page_length_ = 0;                  // bytes in use, 0 to 64
};

}  // namespace qv::zel::atmel_programmer
