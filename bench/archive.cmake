# The restore of the archive turn against the server's own gbak, on the test
# Firebird server (scripts/services/firebird.sh). Run by hand: see README.md.
add_executable(restore_bench archive/restore_bench.cpp archive/firebird_bench_support.cpp)
target_link_libraries(restore_bench PRIVATE platform)

# The full validation against the restore of the same backup. Run by hand: see README.md.
add_executable(validation_bench archive/validation_bench.cpp archive/firebird_bench_support.cpp)
target_link_libraries(validation_bench PRIVATE platform)
