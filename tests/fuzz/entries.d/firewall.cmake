lum_fuzz(firewall_records lum_network)
lum_fuzz(mac_address lum_network)
