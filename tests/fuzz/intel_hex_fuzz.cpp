// The Intel HEX reader: the first line alone, then the whole input as the
// file the co-processor update reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "qv/zel/utils/intel_hex.h"

using namespace qv::zel::utils::intel_hex;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    IntelHexLine line;
    if (line.ParseLine(text.substr(0, text.find('\n')))) {
        std::uint8_t byte;
        for (std::uint32_t a = line.address; a < line.address + line.length + 1u; ++a)
            if (line.ContainsByteAddress(a) != line.ReadByteAddress(a, byte))
                __builtin_trap();
    }

    char const path[] = "/tmp/intel-hex-fuzz.hex";
    if (std::FILE* f = std::fopen(path, "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    IntelHexFileManager file;
    if (!file.Init(path))
        return 0;
    file.Check();
    // the update reads from these two addresses on
    for (std::uint32_t start : {0x5C0u, 0x580u}) {
        if (!file.SetReadAddress(start))
            continue;
        std::uint8_t byte;
        for (int i = 0; i < 4096 && file.ReadByte(byte); ++i) {
        }
    }
    return 0;
}
