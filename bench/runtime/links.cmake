set(LUM_BENCH_LINKS OpenSSL::Crypto)
