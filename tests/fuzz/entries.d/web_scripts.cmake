# The script pages: the ej lexer and interpreter (script bytes through a
# fresh engine) and the ASP page processor with the page library (page
# bytes served through a connected socket pair), both under the bounds
# every page runs with.
include(${PROJECT_SOURCE_DIR}/tests/web/server/doubles.cmake)
lum_fuzz(web_script lum_web_server lum_web_server_doubles)
lum_fuzz(web_page lum_web_server lum_web_server_doubles)
