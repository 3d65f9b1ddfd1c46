# The test doubles of the web server core's callers (tests, fuzz entries,
# benchmark and the test driver program share them).
if(NOT TARGET lum_web_server_doubles)
  add_library(lum_web_server_doubles STATIC
              ${CMAKE_CURRENT_LIST_DIR}/doubles/doubles.cpp
              ${CMAKE_CURRENT_LIST_DIR}/doubles/server.cpp)
  target_include_directories(lum_web_server_doubles PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(lum_web_server_doubles PUBLIC lum_web_server)
endif()
