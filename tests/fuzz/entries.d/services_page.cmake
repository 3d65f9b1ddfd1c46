# The "services" page group's calls (the handlers' table rows) on the whole unit.
lum_fuzz(services_page_calls lum_monitor)
