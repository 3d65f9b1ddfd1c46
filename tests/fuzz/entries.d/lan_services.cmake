lum_fuzz(dhcp_leases lum_network)
lum_fuzz(icmp_reply lum_network)
lum_fuzz(lan_records lum_network)
