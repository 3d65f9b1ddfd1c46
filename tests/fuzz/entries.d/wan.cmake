lum_fuzz(sms_pdu lum_wan)
lum_fuzz(sms_status_report lum_wan)
lum_fuzz(gsm7_utf8 lum_wan)
