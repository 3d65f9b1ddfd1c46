lum_fuzz(gre_packet lum_network)
