# Test programs that need the device's Ethernet port (eth0, far end lan0
# in the namespace "lan").
set(LUM_TEST_DEVICE_OPTIONS_housekeeping_test --ports)
