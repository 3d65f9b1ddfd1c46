lum_fuzz(certificate_dump lum_vpn)
lum_fuzz(certificate_settings lum_vpn)
