# The managers' tests run them in the whole service.
set(LUM_TEST_LINKS lum_monitor)

# The DSL manager's tests set up the link to the module over the device's
# WAN port (eth1), as on a unit.
set(LUM_TEST_DEVICE_OPTIONS_dsl_manager_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_dsl_indications_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_dsl_connection_test --ports)
