# The daemon-level programs run monitor and the root service.
set(LUM_TEST_LINKS lum_daemon)
