# Talk balloon speed: typing one character more, a whole first reply, a reply in one piece
# until painted, a short exchange end to end; on the offscreen Qt platform.
add_executable(balloon_bench ${CMAKE_CURRENT_LIST_DIR}/balloon_bench.cpp)
target_include_directories(balloon_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/conversation
                                                 ${PROJECT_SOURCE_DIR}/tests/support)
# The test support's header gives paths of the source tree, as for the tests.
target_compile_definitions(balloon_bench PRIVATE
  OSTRELLE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" OSTRELLE_ENCODINGS_DIR="${OSTRELLE_ENCODINGS_DIR}"
  OSTRELLE_CORPUS_DIR="${OSTRELLE_CORPUS_DIR}" OSTRELLE_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
target_link_libraries(balloon_bench PRIVATE ostrelle_frontend nlohmann_json::nlohmann_json
                      benchmark::benchmark)
