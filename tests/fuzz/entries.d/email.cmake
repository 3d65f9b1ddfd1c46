lum_fuzz(email_records lum_daemon)
