# The web server core: the request path (request line, header, body, URL
# split, decoding, the canonical path) through a connected socket pair,
# the HTTP date parser and the base64 decoding of Basic credentials.
include(${PROJECT_SOURCE_DIR}/tests/web/server/doubles.cmake)
lum_fuzz(web_request lum_web_server lum_web_server_doubles)
lum_fuzz(web_date lum_web_server lum_web_server_doubles)
lum_fuzz(web_base64 lum_web_server lum_web_server_doubles)
