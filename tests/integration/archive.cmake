# The archive turn, its validation and the Firebird layer, against the test
# Firebird server (scripts/services/firebird.sh) and the test catalogue.
add_executable(archive_tests
  firebird_env.cpp
  firebird_test.cpp
  firebird_silence_test.cpp
  database_validation_test.cpp
  archive_turn_test.cpp
)
target_link_libraries(archive_tests PRIVATE integration_support sync GTest::gtest_main)
gtest_discover_tests(archive_tests DISCOVERY_MODE PRE_TEST)
