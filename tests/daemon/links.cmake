# Test programs that need the device's Ethernet port (eth0, far end lan0
# in the namespace "lan").
set(LUM_TEST_DEVICE_OPTIONS_reset_button_test --ports)
set(LUM_TEST_DEVICE_OPTIONS_housekeeping_test --ports)

# Web logins of RADIUS users: the web server core with the test doubles
# of its callers and the daemon's RADIUS database, one program of its own
# (the doubles stay out of the other daemon tests).
include(${CMAKE_CURRENT_LIST_DIR}/../web/server/doubles.cmake)
if(NOT TARGET test_daemon_radius_web)
  add_executable(test_daemon_radius_web ${CMAKE_CURRENT_LIST_DIR}/radius_web.cpp)
  target_include_directories(test_daemon_radius_web PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(test_daemon_radius_web PRIVATE lum_daemon lum_web_server_doubles
                        lum_test_support)
  add_test(NAME daemon/radius_web COMMAND ${LUM_SIM_DEVICE} -- $<TARGET_FILE:test_daemon_radius_web>)
  set_tests_properties(daemon/radius_web PROPERTIES TIMEOUT 300)
endif()
