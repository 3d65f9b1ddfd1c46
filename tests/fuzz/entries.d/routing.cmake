lum_fuzz(route_table lum_network)
lum_fuzz(route_records lum_network)
lum_fuzz(route_match lum_network)
