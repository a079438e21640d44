# Links a test executable with the engine and outside-service stand-ins and gives it the stand-in program
# (used as llama-server) and the build folder (for engines.env).
function(quorvane_use_standins target)
  target_link_libraries(${target} PRIVATE quorvane_standins)
  add_dependencies(${target} quorvane-fake-engine)
  target_compile_definitions(${target} PRIVATE
    QUORVANE_FAKE_ENGINE_PATH="$<TARGET_FILE:quorvane-fake-engine>"
    QUORVANE_BUILD_DIR="${PROJECT_BINARY_DIR}")
endfunction()
