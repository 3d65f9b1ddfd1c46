lum_fuzz(telnet_decoder lum_net)
lum_fuzz(login_dialogue lum_shell)
lum_fuzz(parse_line lum_shell)
lum_fuzz(vt100_filter lum_shell)
