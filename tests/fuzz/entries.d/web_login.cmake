# The login step behind the Authorization header (Basic and Digest), and
# the multipart parser streamed in random pieces against the saved-body
# decoder.
include(${PROJECT_SOURCE_DIR}/tests/web/server/doubles.cmake)
lum_fuzz(web_login lum_web_server lum_web_server_doubles)
lum_fuzz(web_multipart lum_web_server lum_web_server_doubles)
