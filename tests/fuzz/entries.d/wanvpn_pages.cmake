# The WAN and VPN pages: the values they set, through their records and back
lum_fuzz(wanvpn_page_values lum_web_ui)
