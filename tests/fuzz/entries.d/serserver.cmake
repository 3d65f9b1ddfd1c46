lum_fuzz(serserver_calls lum_serial)
