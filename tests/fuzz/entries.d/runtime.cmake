# The runtime's parsers of outside bytes (store files, setting lists, tar
# archives, Intel HEX files, comma-separated fields) and the factory-data
# parser of hw.
lum_fuzz(configs_store lum_runtime)
lum_fuzz(configs_tokenise lum_runtime)
lum_fuzz(untar lum_runtime)
lum_fuzz(intel_hex lum_runtime)
lum_fuzz(comma_parser lum_runtime)
lum_fuzz(factory_config lum_hw)
