# The history's handling of huge logs: main-thread time and peak memory of starting a
# conversation over a huge log, and of opening the history window over a huge archive. A
# plain program (one step per process, so that the peak of one does not hide another's).
add_executable(history_bench ${CMAKE_CURRENT_LIST_DIR}/history_bench.cpp)
target_link_libraries(history_bench PRIVATE ostrelle_host)
set_target_properties(history_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
