# The serial, digital I/O and DNP3 page groups on the words a page sends
lum_fuzz(serial_io_pages lum_monitor)
