lum_fuzz(sntp_reply lum_net)
