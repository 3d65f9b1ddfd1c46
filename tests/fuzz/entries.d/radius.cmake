lum_fuzz(radius_answer lum_daemon)
lum_fuzz(radius_dictionary lum_daemon)
