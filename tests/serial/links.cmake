# libmodbus: the Modbus tests' RTU slave and masters of their own
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::LIBMODBUS)
  pkg_check_modules(LIBMODBUS REQUIRED IMPORTED_TARGET libmodbus)
endif()
set(LUM_TEST_LINKS lum_hw PkgConfig::LIBMODBUS)
