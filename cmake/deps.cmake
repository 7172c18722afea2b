# Further system libraries of the core, found through pkg-config.
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
find_package(BZip2 REQUIRED)
target_link_libraries(vzl_core PUBLIC PkgConfig::ZSTD PkgConfig::ZLIB PkgConfig::LZMA PkgConfig::LIBSECRET BZip2::BZip2)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(vzl_core PUBLIC PkgConfig::ICU)
