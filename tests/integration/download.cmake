# The selection and download step and the FTP client, against the test catalogue
# and the test FTP server (scripts/services/mariadb.sh and ftp.sh). The pure parts'
# tests sit beside their code, in sync_tests.
add_executable(download_tests
  ftp_test_area.cpp
  ftp_client_test.cpp
  ftp_resume_test.cpp
  pending_selection_catalogue_test.cpp
  backup_download_test.cpp
)
target_link_libraries(download_tests PRIVATE integration_support sync GTest::gtest_main)
gtest_discover_tests(download_tests DISCOVERY_MODE PRE_TEST)
