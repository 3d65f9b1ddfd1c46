lum_fuzz(astaro_profile lum_vpn)
lum_fuzz(vpn_management lum_vpn)
lum_fuzz(astaro_credentials lum_vpn)
