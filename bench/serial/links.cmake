# libmodbus: the Modbus gateway benchmark's masters and slave
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::LIBMODBUS)
  pkg_check_modules(LIBMODBUS REQUIRED IMPORTED_TARGET libmodbus)
endif()
set(LUM_BENCH_LINKS PkgConfig::LIBMODBUS)
