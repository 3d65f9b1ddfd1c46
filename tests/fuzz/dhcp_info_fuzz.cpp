// The registry's reading of the DHCP client's information file.
#include <cstdint>
#include <string>

#include "qv/zel/interface/dhcp_info.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    qv::zel::interface::dhcp_info info;
    info.dns[1].set_address(0x0a090909ul);   // kept unless a second server is read
    qv::zel::interface::read_dhcp_info(std::string(reinterpret_cast<char const*>(data), size),
                                       info);
    (void)info.domain.size();
    return 0;
}
