# Whole synchronization runs of the core, and the headless program under signals,
# against every test server (scripts/services/*.sh). The tests share the
# parent-server stand-in's answer: they run one at a time.
add_executable(run_tests
  firebird_env.cpp
  ftp_test_area.cpp
  received_mail.cpp
  run_monitoring_test.cpp
  run_scene.cpp
  run_test.cpp
  service_mode_test.cpp
  journal_output_test.cpp
  status_test.cpp
  status_monitoring_test.cpp
  refused_upload_test.cpp
  non_ascii_paths_test.cpp
  disk_full_test.cpp
  disk_reserve_test.cpp
  overlap_run_test.cpp
  silent_firebird_run_test.cpp
  silent_servers_test.cpp
  private_ftp_server.cpp
  ftp_tls_run_test.cpp
)
if(FAULT_POINTS)
  # Runs killed at the program's kill points: only a build that has them.
  target_sources(run_tests PRIVATE interrupted_run_test.cpp)
endif()
# The history test holds a write transaction on the history file as a run would.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
target_link_libraries(run_tests PRIVATE integration_support sync monitoring PkgConfig::SQLITE3
                      nlohmann_json::nlohmann_json GTest::gtest_main)
add_dependencies(run_tests sincronizador)
# The run against a plain server of its own (FTP_TLS=Required) starts that server.
target_compile_definitions(run_tests PRIVATE
  FTP_SERVER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/fixtures/ftp_server.py")
gtest_discover_tests(run_tests DISCOVERY_MODE PRE_TEST)
