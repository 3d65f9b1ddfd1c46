# The system pages: the stored time settings and the form fields that
# select log files.
lum_fuzz(system_records lum_daemon)
