# The daemon-level programs run monitor and the root service; the page
# test serves its page with the web server's test doubles.
include(${CMAKE_CURRENT_LIST_DIR}/../web/server/doubles.cmake)
set(LUM_TEST_LINKS lum_monitor lum_web_server_doubles)
