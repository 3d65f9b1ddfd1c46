# libmodbus: the Modbus tests' RTU slave and masters of their own
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::LIBMODBUS)
  pkg_check_modules(LIBMODBUS REQUIRED IMPORTED_TARGET libmodbus)
endif()
# the serial server's page test serves its page with the web server's test doubles
include(${CMAKE_CURRENT_LIST_DIR}/../web/server/doubles.cmake)
# the serial service's tests run it in the whole service
set(LUM_TEST_LINKS lum_monitor lum_hw PkgConfig::LIBMODBUS lum_web_server_doubles)

# The serial pages' calls from a web thread under ThreadSanitizer (gcc's,
# in the ordinary build): the serial server's sources (serial/lum; not the
# application's serial service above it) built with it, on
# the web server tests' ThreadSanitizer libraries, which exist once every
# test folder is read.
function(lum_serial_pages_tsan_test)
  if(NOT TARGET lum_runtime_tsan OR TARGET test_serial_web_items_tsan)
    return()
  endif()
  file(GLOB_RECURSE serial_sources ${PROJECT_SOURCE_DIR}/serial/lum/*.cpp)
  add_executable(test_serial_web_items_tsan ${PROJECT_SOURCE_DIR}/tests/serial/web_items_tsan.cpp
                 ${serial_sources})
  target_include_directories(test_serial_web_items_tsan PRIVATE ${PROJECT_SOURCE_DIR}/serial
                             ${PROJECT_SOURCE_DIR}/web/server)
  target_compile_options(test_serial_web_items_tsan PRIVATE -fsanitize=thread
                         -fno-omit-frame-pointer)
  target_link_options(test_serial_web_items_tsan PRIVATE -fsanitize=thread)
  target_link_libraries(test_serial_web_items_tsan PRIVATE lum_web_server_tsan lum_runtime_tsan
                        lum_net lum_test_support)
  add_test(NAME serial/web_items_tsan
           COMMAND ${LUM_SIM_DEVICE} -- $<TARGET_FILE:test_serial_web_items_tsan>)
  set_tests_properties(serial/web_items_tsan PROPERTIES TIMEOUT ${LUM_TEST_TIMEOUT})
endfunction()
if(NOT TARGET test_serial_web_items_tsan)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR}/tests CALL lum_serial_pages_tsan_test)
endif()
