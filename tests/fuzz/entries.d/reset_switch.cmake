# The hold written into the simulated board's reset-switch file
lum_fuzz(reset_switch_press lum_runtime)
