// The upgrader's check of an image file (the header's signature, the
// digest over the header and the payload), fed the file's bytes from
// memory as the program reads them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "lum/upgrader/program.h"

namespace {

class memory_file : public lum::upgrader::image_files {
public:
    void use(std::uint8_t const* data, std::size_t size) {
        data_ = data;
        size_ = size;
        at_ = 0;
    }
    // A number the program only hands back.
    int open(char const*) override {
        at_ = 0;
        return descriptor;
    }
    ssize_t read(int, void* buffer, std::size_t size) override {
        size = std::min(size, size_ - at_);
        std::memcpy(buffer, data_ + at_, size);
        at_ += size;
        return static_cast<ssize_t>(size);
    }
    bool size(int, std::uint64_t& bytes) override {
        bytes = size_;
        return true;
    }
    bool rewind(int) override {
        at_ = 0;
        return true;
    }
    void close(int) override {}

private:
    static constexpr int descriptor = 3;
    std::uint8_t const* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static memory_file file;
    static std::ostringstream console;
    static lum::upgrader::program* const check = [] {
        lum::upgrader::options o;
        o.files = &file;
        o.pause = [](unsigned long) {};
        o.console_output = [] {};
        return new lum::upgrader::program(console, o);
    }();
    file.use(data, size);
    console.str("");
    check->validate_image("image");
    return 0;
}
