# The endpoint's and the digital I/O service's tests: the application MIB
# builds the notifications, and the endpoint runs in the whole service.
set(LUM_TEST_LINKS lum_monitor)
