# Shared helpers for the build.

# Environment every test runs in: no display, the engine's sandbox off (tests
# run as root in CI), and Chromium kept from reaching outside the machine.
set(TARNWICK_TEST_ENV
  "QT_QPA_PLATFORM=offscreen"
  "QTWEBENGINE_DISABLE_SANDBOX=1"
  "QTWEBENGINE_CHROMIUM_FLAGS=--disable-background-networking --disable-component-update --disable-sync --no-first-run --disable-gpu --disable-quic --disable-features=MediaRouter,OptimizationHints,Translate"
  "TARNWICK_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
)

# tarnwick_test(<name> SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [TIMEOUT s])
# One GoogleTest program, registered as one CTest test.
function(tarnwick_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # A test of the desk has the platforms installed, as the desk program has.
  if(TARGET platform_registry AND T_LIBS MATCHES "desk_|_scraper|sandbox_sites")
    target_link_libraries(${name} PRIVATE platform_registry)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${TARNWICK_TEST_ENV}" TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
