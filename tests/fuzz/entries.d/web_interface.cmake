# The daemon's image check of an upload, and the web pages' input parsers.
lum_fuzz(web_image_check lum_daemon)
lum_fuzz(web_page_input lum_daemon)
