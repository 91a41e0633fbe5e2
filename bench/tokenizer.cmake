# Tokenizer speed: encoding the corpus, building cl100k_base, the command-line tool's start-up,
# batches on two threads.
add_executable(tokenizer_bench ${CMAKE_CURRENT_LIST_DIR}/tokenizer_bench.cpp)
target_link_libraries(tokenizer_bench PRIVATE ostrelle_tokenizer benchmark::benchmark)
target_compile_definitions(tokenizer_bench PRIVATE
  OSTRELLE_ENCODINGS_DIR="${OSTRELLE_ENCODINGS_DIR}"
  OSTRELLE_CORPUS_DIR="${OSTRELLE_CORPUS_DIR}"
  OSTRELLE_TOKENS_TOOL="$<TARGET_FILE:ostrelle-tokens>")
add_dependencies(tokenizer_bench ostrelle-tokens)
