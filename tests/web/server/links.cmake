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
foreach(entry web_request web_date web_base64 web_script web_page web_login web_multipart)
  set(target test_web_server_replay_${entry})
  if(NOT TARGET ${target})
    add_executable(${target} ${PROJECT_SOURCE_DIR}/tests/fuzz/${entry}_fuzz.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE lum_web_server lum_web_server_doubles lum_sim_guard)
    add_test(NAME web_server/replay_${entry}
             COMMAND ${LUM_SIM_DEVICE} -- $<TARGET_FILE:${target}>
                     ${PROJECT_SOURCE_DIR}/tests/fuzz/seeds/${entry})
    set_tests_properties(web_server/replay_${entry} PROPERTIES TIMEOUT ${LUM_TEST_TIMEOUT})
  endif()
endforeach()

# Registrations racing requests under ThreadSanitizer (gcc's, in the
# ordinary build): the web server's and the runtime's sources (its
# threads and locks) and the doubles built once more with it, for
# registration_test.cpp.
if(NOT LUM_SANITIZE AND NOT LUM_TSAN AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND NOT TARGET test_web_server_registration_tsan)
  get_target_property(web_sources lum_web_server SOURCES)
  get_target_property(runtime_sources lum_runtime SOURCES)
  get_target_property(runtime_dirs lum_runtime INCLUDE_DIRECTORIES)
  add_library(lum_runtime_tsan STATIC ${runtime_sources})
  target_include_directories(lum_runtime_tsan PUBLIC ${runtime_dirs})
  target_link_libraries(lum_runtime_tsan PUBLIC Threads::Threads ZLIB::ZLIB)
  add_library(lum_web_server_tsan STATIC ${web_sources}
              ${CMAKE_CURRENT_LIST_DIR}/doubles/doubles.cpp
              ${CMAKE_CURRENT_LIST_DIR}/doubles/server.cpp)
  target_include_directories(lum_web_server_tsan PUBLIC ${PROJECT_SOURCE_DIR}/web/server
                             ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(lum_web_server_tsan PUBLIC lum_runtime_tsan lum_net lum_shell)
  foreach(target lum_runtime_tsan lum_web_server_tsan)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
  endforeach()
  add_executable(test_web_server_registration_tsan ${CMAKE_CURRENT_LIST_DIR}/registration_test.cpp)
  target_compile_options(test_web_server_registration_tsan PRIVATE -fsanitize=thread
                         -fno-omit-frame-pointer)
  target_link_options(test_web_server_registration_tsan PRIVATE -fsanitize=thread)
  target_link_libraries(test_web_server_registration_tsan PRIVATE lum_web_server_tsan
                        lum_test_support)
  add_test(NAME web_server/registration_tsan
           COMMAND ${LUM_SIM_DEVICE} -- $<TARGET_FILE:test_web_server_registration_tsan>)
  set_tests_properties(web_server/registration_tsan PROPERTIES TIMEOUT ${LUM_TEST_TIMEOUT})
endif()
