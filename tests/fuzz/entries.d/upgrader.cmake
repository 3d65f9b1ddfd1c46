lum_fuzz(upgrader_image lum_upgrader)
