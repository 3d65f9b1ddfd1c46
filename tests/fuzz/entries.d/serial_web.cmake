lum_fuzz(serial_web_items lum_serial)
