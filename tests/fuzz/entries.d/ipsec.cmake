lum_fuzz(ipsec_status lum_vpn)
