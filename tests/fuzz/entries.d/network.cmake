lum_fuzz(device_counters lum_network)
lum_fuzz(dhcp_info lum_network)
