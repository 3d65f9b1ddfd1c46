# The managers' tests run them in the whole service.
set(LUM_TEST_LINKS lum_monitor)

# Test programs that need the device's WAN port (eth1, far end wan0 in the
# namespace "wan", where the tests' LNS and PPTP server run).
set(LUM_TEST_DEVICE_OPTIONS_peers_test --ports)
# The SSL VPN against a real OpenVPN server in "wan".
set(LUM_TEST_DEVICE_OPTIONS_sslvpn_peer_test --ports)
# Lane tests (tests/lane.cmake) with their servers in "wan".
set(LUM_LANE_OPTIONS_pptp --ports)
set(LUM_LANE_OPTIONS_l2tp --ports)
set(LUM_LANE_OPTIONS_ipsec --ports)
