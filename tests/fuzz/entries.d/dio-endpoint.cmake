# Digital I/O and the DNP3 endpoint: their stored records
lum_fuzz(gpio_records lum_dnp3)
lum_fuzz(dnp3_endpoint_records lum_dnp3)
