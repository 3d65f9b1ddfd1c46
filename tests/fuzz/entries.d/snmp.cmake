lum_fuzz(snmp_config_records lum_snmp)
lum_fuzz(snmp_web_calls lum_snmp)
