# The out-of-process transport's tests: the test server, its proxy/stub library
# and a second client live in rpc/.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/rpc ${CMAKE_CURRENT_BINARY_DIR}/rpc)
