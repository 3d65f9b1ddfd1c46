# The pages' tests run the web service in the whole service.
set(LUM_TEST_LINKS lum_monitor)
