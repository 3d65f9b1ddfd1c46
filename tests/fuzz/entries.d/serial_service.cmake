# The serial PPP endpoint's stored records and the options they make
lum_fuzz(serial_ppp_records lum_serial)
