# The network pages' groups on a page's argument words.
lum_fuzz(network_page_calls lum_monitor)
