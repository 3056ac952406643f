# The desktop window's run log under the load of a long run. Run by hand: see README.md.
if(TARGET app_gui)
  add_executable(window_log_bench window/window_log_bench.cpp)
  target_link_libraries(window_log_bench PRIVATE app_gui Qt6::Widgets)
endif()
