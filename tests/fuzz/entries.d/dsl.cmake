lum_fuzz(dsl_frames lum_wan)
lum_fuzz(dsl_statistics lum_wan)
lum_fuzz(dsl_relay lum_wan)
