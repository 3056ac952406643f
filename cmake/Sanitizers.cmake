# The sanitizer build (-DSANITIZE=ON): AddressSanitizer with leak checking and
# UndefinedBehaviorSanitizer over every target, and any finding ends the program,
# so a test that triggers one fails.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "SANITIZE needs clang: configure a fresh build folder with "
                      "-DCMAKE_CXX_COMPILER=clang++ (or leave the compiler unset).")
endif()

set(SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
add_compile_options(${SANITIZER_FLAGS})
add_link_options(${SANITIZER_FLAGS})

# The runtime options and the leak suppressions are built into every program, so
# the tests, their discovery and the programs they start behave the same whoever
# runs them. Variables in the environment (ASAN_OPTIONS ...) still take precedence.
set(SANITIZER_SUPPRESSIONS "${PROJECT_SOURCE_DIR}/tests/sanitizer/lsan.supp")
add_library(sanitizer_defaults OBJECT tests/sanitizer/sanitizer_defaults.cpp)
target_compile_definitions(sanitizer_defaults
                           PRIVATE LSAN_SUPPRESSIONS_FILE="${SANITIZER_SUPPRESSIONS}")

# Links the defaults into every executable defined in DIR and below.
function(add_sanitizer_defaults dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE sanitizer_defaults)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    add_sanitizer_defaults("${subdir}")
  endforeach()
endfunction()
