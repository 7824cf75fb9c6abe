include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
polyjoin_host_headers(FastFloat::fast_float fast_float)
