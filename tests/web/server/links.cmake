# Tests of the web server core link the doubles of its callers; the test
# driver program serves a directory with the core (tests and benchmark).
include(${CMAKE_CURRENT_LIST_DIR}/doubles.cmake)
set(LUM_TEST_LINKS lum_web_server_doubles)
if(NOT TARGET web_server_driver)
  add_executable(web_server_driver ${CMAKE_CURRENT_LIST_DIR}/driver/driver.cpp)
  target_link_libraries(web_server_driver PRIVATE lum_web_server_doubles lum_sim_guard)
endif()

# The fuzz entries replay their seeds as tests (ordinary and sanitizer
# builds; libFuzzer itself runs them through scripts/fuzz).
foreach(entry web_request web_date web_base64 web_script web_page)
  set(target test_web_server_replay_${entry})
  if(NOT TARGET ${target})
    add_executable(${target} ${PROJECT_SOURCE_DIR}/tests/fuzz/${entry}_fuzz.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE lum_web_server lum_web_server_doubles lum_sim_guard)
    add_test(NAME web_server/replay_${entry}
             COMMAND ${LUM_SIM_DEVICE} -- $<TARGET_FILE:${target}>
                     ${PROJECT_SOURCE_DIR}/tests/fuzz/seeds/${entry})
    set_tests_properties(web_server/replay_${entry} PROPERTIES TIMEOUT 300)
  endif()
endforeach()
