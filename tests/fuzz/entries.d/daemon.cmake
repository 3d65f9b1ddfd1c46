lum_fuzz(power_schedule lum_daemon)
lum_fuzz(event_generator lum_daemon)
