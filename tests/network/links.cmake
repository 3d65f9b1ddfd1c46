# The managers' tests run them in the whole service.
set(LUM_TEST_LINKS lum_monitor)

# Test programs that need the device's Ethernet ports (eth0 with lan0 in
# the namespace "lan", eth1 with wan0 in "wan").
set(LUM_TEST_DEVICE_OPTIONS_evaluation_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_configuration_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_dhcp_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_hooks_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_firewall_rules_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_firewall_traffic_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_probes_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_vrrp_peer_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_dhcp_server_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_routing_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_lan_daemons_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_gre_tunnel_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_gre_exchange_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_routes_kernel_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_routes_policy_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_firewall_startup_test --ports)
# Lane tests (tests/lane.cmake) on the device's ports.
set(LUM_LANE_OPTIONS_gre --ports)
set(LUM_LANE_OPTIONS_qos --ports)
