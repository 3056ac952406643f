# The restore of the archive turn against the server's own gbak, on the test
# Firebird server (scripts/services/firebird.sh). Run by hand: see README.md.
add_executable(restore_bench archive/restore_bench.cpp)
target_link_libraries(restore_bench PRIVATE platform)
