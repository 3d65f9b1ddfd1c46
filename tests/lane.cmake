# Lane tests: tests/<folder>/<name>_lane.cpp, programs of the real links
# that scripts/lane runs in a virtual machine with Debian's kernel (this
# machine's kernel lacks what they test, so CTest never runs them).  Each
# is linked as the folder's test programs are and listed, with its time
# limit and its options of sim/device, in lane/tests.txt of the build:
#   NAME LIMIT PROGRAM [OPTIONS...]
# LUM_LANE_OPTIONS_<name> and LUM_LANE_LIMIT_<name> (seconds) set them.
set(LUM_LANE_LIMIT_DEFAULT 600)

function(lum_add_lane_tests folder library)
  string(REPLACE "/" "_" stem ${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_lane.cpp)
  foreach(source IN LISTS sources)
    get_filename_component(file ${source} NAME_WE)
    string(REGEX REPLACE "_lane$" "" name ${file})
    set(target lane_${stem}_${name})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE ${library} lum_test_support ${LUM_TEST_LINKS})
    set(limit ${LUM_LANE_LIMIT_DEFAULT})
    if(DEFINED LUM_LANE_LIMIT_${name})
      set(limit ${LUM_LANE_LIMIT_${name}})
    endif()
    string(JOIN " " line ${name} ${limit} $<TARGET_FILE:${target}> ${LUM_LANE_OPTIONS_${name}})
    set_property(GLOBAL APPEND PROPERTY LUM_LANE_TESTS "${line}")
  endforeach()
endfunction()

function(lum_write_lane_list)
  get_property(lines GLOBAL PROPERTY LUM_LANE_TESTS)
  list(JOIN lines "\n" text)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/lane/tests.txt CONTENT "${text}\n")
endfunction()
