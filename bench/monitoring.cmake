# What the turn history and the metrics file cost a run, on their own. Run by hand:
# see README.md.
add_executable(history_cost_bench monitoring/history_cost_bench.cpp)
target_link_libraries(history_cost_bench PRIVATE sync monitoring)
