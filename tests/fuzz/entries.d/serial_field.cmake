lum_fuzz(serial_telnet lum_serial)
lum_fuzz(serial_modbus lum_serial)
lum_fuzz(serial_dnp3_framer lum_serial)
