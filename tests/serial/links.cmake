# libmodbus: the Modbus tests' RTU slave and masters of their own
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::LIBMODBUS)
  pkg_check_modules(LIBMODBUS REQUIRED IMPORTED_TARGET libmodbus)
endif()
# the serial server's page test serves its page with the web server's test doubles
include(${CMAKE_CURRENT_LIST_DIR}/../web/server/doubles.cmake)
set(LUM_TEST_LINKS lum_hw PkgConfig::LIBMODBUS lum_web_server_doubles)
