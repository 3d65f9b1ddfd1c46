# The DNP3 outstation's request handlers, behind a master's link
lum_fuzz(dnp3_outstation lum_dnp3)
