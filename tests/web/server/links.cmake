# Tests of the web server core link the doubles of its callers; the test
# driver program serves a directory with the core (tests and benchmark).
include(${CMAKE_CURRENT_LIST_DIR}/doubles.cmake)
set(LUM_TEST_LINKS lum_web_server_doubles)
if(NOT TARGET web_server_driver)
  add_executable(web_server_driver ${CMAKE_CURRENT_LIST_DIR}/driver/driver.cpp)
  target_link_libraries(web_server_driver PRIVATE lum_web_server_doubles lum_sim_guard)
endif()
