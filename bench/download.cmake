# The download step's benchmarks, run by hand (see README.md): a download from the
# test FTP server against the curl command line, and the pending-upload selection on
# a catalogue of a year of uploads.
add_executable(ftp_download_bench download/ftp_download_bench.cpp)
target_link_libraries(ftp_download_bench PRIVATE sync)
if(TARGET integration_support)
  add_executable(selection_bench download/selection_bench.cpp)
  target_link_libraries(selection_bench PRIVATE sync integration_support)
endif()
