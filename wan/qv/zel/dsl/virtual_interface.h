// The module driver's requests on the virtual Ethernet device to the
// module: a sub-interface "veth0.<n>" per connection, and its framing.
// Each goes through the platform layer on a raw socket used only as a
// handle; a failed request prints its "failed." line.
#pragma once

namespace qv::zel::dsl {

// SIOCDEVPRIVATE + 10.
inline constexpr unsigned long virtual_interface_request = 0x89FA;

// Creates "veth0.<n>"; false when the request failed.
bool add_virtual_interface(int n);
// Sets the framing of `device` (1 routed, 0 Ethernet); false on failure.
bool setup_interface_mode(char const* device, int mode);

}  // namespace qv::zel::dsl
