# DNP3 link frames, data link, transport reassembly, application and object headers
lum_fuzz(dnp3_frames lum_dnp3)
lum_fuzz(dnp3_datalink lum_dnp3)
lum_fuzz(dnp3_transport lum_dnp3)
lum_fuzz(dnp3_object_header lum_dnp3)
lum_fuzz(dnp3_application_header lum_dnp3)
