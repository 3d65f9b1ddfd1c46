// The factory-data parser on any answers of the driver: the first 47
// bytes are the boot loader's version text, each 47 bytes after them one
// value record (id, found, value) answered for its id.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lum/platform/factory_model.h"
#include "qv/zel/factory_config.h"

namespace model = lum::platform::factory_model;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    model::clear();
    std::size_t const record = model::record_size;
    model::set_bootloader(std::string(reinterpret_cast<char const*>(data), size < record ? size : record));
    for (std::size_t at = record; at + record <= size; at += record)
        model::set_record(data + at);
    qv::zel::FactoryConfig::Parser factory;
    factory.BootloaderVersion();
    factory.IsBootloaderNewerThan(2, 33);
    unsigned char mac[6];
    for (unsigned n = 0; n < 4; ++n)
        factory.ReadMacAddress(n, mac);
    if (factory.serial_number.size() > 31 || factory.module_id >= 11)
        __builtin_trap();
    return 0;
}
