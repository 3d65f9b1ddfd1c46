set(LUM_TEST_LINKS lum_hw)
