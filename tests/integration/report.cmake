# The run's report: the mail sender against the SMTP test servers, and the run
# close-out against them and the test catalogue.
add_executable(report_tests
  received_mail.cpp
  mail_test.cpp
  close_out_test.cpp
)
target_link_libraries(report_tests PRIVATE integration_support sync nlohmann_json::nlohmann_json
                      GTest::gtest_main)
gtest_discover_tests(report_tests DISCOVERY_MODE PRE_TEST)
