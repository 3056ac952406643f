# The selection and download step and the FTP client, against the test catalogue
# and the test FTP server (scripts/services/mariadb.sh and ftp.sh). The pure parts'
# tests sit beside their code, in sync_tests.
add_executable(download_tests
  ftp_test_area.cpp
  ftp_client_test.cpp
  ftp_resume_test.cpp
  pending_selection_catalogue_test.cpp
  backup_download_test.cpp
  private_ftp_server.cpp
  ftp_server_faults_test.cpp
  ftp_tls_test.cpp
  ftp_cap_test.cpp
)
target_link_libraries(download_tests PRIVATE integration_support sync OpenSSL::Crypto
                      GTest::gtest_main)
# Tests that need listeners the shared server lacks start their own server.
target_compile_definitions(download_tests PRIVATE
  FTP_SERVER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/fixtures/ftp_server.py")
gtest_discover_tests(download_tests DISCOVERY_MODE PRE_TEST)
