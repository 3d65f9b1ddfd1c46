lum_fuzz(diald_monitor lum_wan)
lum_fuzz(ppp_resolver lum_vpn)
