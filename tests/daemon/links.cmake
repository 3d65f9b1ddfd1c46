# The core managers' tests that run them in the whole service.
set(LUM_TEST_LINKS lum_monitor)

# Test programs that need the device's Ethernet port (eth0, far end lan0
# in the namespace "lan").
set(LUM_TEST_DEVICE_OPTIONS_reset_button_test --ports)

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
  set_tests_properties(daemon/radius_web PROPERTIES TIMEOUT ${LUM_TEST_TIMEOUT})
endif()

# The RADIUS database under ThreadSanitizer (gcc's, in the ordinary
# build), on the web server tests' ThreadSanitizer runtime library, which
# exists once every test folder is read.
function(lum_radius_tsan_test)
  if(NOT TARGET lum_runtime_tsan OR TARGET test_daemon_radius_tsan)
    return()
  endif()
  file(GLOB radius_sources ${PROJECT_SOURCE_DIR}/daemon/qv/zel/radius/*.cpp)
  add_executable(test_daemon_radius_tsan ${PROJECT_SOURCE_DIR}/tests/daemon/radius_tsan.cpp
                 ${PROJECT_SOURCE_DIR}/daemon/qv/zel/security/radius_data.cpp
                 ${PROJECT_SOURCE_DIR}/daemon/qv/zel/security/radius_database.cpp
                 ${PROJECT_SOURCE_DIR}/web/ui/qv/zel/security/radius_page.cpp
                 ${PROJECT_SOURCE_DIR}/web/server/qv/zel/web/page_input.cpp ${radius_sources})
  target_include_directories(test_daemon_radius_tsan PRIVATE ${PROJECT_SOURCE_DIR}/daemon
                             ${PROJECT_SOURCE_DIR}/web/ui ${PROJECT_SOURCE_DIR}/web/server)
  target_compile_options(test_daemon_radius_tsan PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(test_daemon_radius_tsan PRIVATE -fsanitize=thread)
  target_link_libraries(test_daemon_radius_tsan PRIVATE lum_web_server_tsan lum_runtime_tsan
                        lum_test_support OpenSSL::Crypto)
  add_test(NAME daemon/radius_tsan COMMAND ${LUM_SIM_DEVICE} -- $<TARGET_FILE:test_daemon_radius_tsan>)
  set_tests_properties(daemon/radius_tsan PROPERTIES TIMEOUT ${LUM_TEST_TIMEOUT})
endfunction()
if(NOT TARGET test_daemon_radius_tsan)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR}/tests CALL lum_radius_tsan_test)
endif()
# The lane's serial PPP test: the far end's pppd in "lan".
set(LUM_LANE_OPTIONS_serial_ppp --ports)
