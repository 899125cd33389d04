# Additional clean files
cmake_minimum_required(VERSION 3.16)

if("${CONFIG}" STREQUAL "" OR "${CONFIG}" STREQUAL "RelWithDebInfo")
  file(REMOVE_RECURSE
  "bench/CMakeFiles/bench_checksum_autogen.dir/AutogenUsed.txt"
  "bench/CMakeFiles/bench_checksum_autogen.dir/ParseCache.txt"
  "bench/CMakeFiles/bench_insert_autogen.dir/AutogenUsed.txt"
  "bench/CMakeFiles/bench_insert_autogen.dir/ParseCache.txt"
  "bench/CMakeFiles/bench_thumbnail_autogen.dir/AutogenUsed.txt"
  "bench/CMakeFiles/bench_thumbnail_autogen.dir/ParseCache.txt"
  "bench/bench_checksum_autogen"
  "bench/bench_insert_autogen"
  "bench/bench_thumbnail_autogen"
  "src/CMakeFiles/vitrella_core_autogen.dir/AutogenUsed.txt"
  "src/CMakeFiles/vitrella_core_autogen.dir/ParseCache.txt"
  "src/CMakeFiles/vitrella_ui_autogen.dir/AutogenUsed.txt"
  "src/CMakeFiles/vitrella_ui_autogen.dir/ParseCache.txt"
  "src/vitrella_core_autogen"
  "src/vitrella_ui_autogen"
  "tests/CMakeFiles/test_app_autogen.dir/AutogenUsed.txt"
  "tests/CMakeFiles/test_app_autogen.dir/ParseCache.txt"
  "tests/CMakeFiles/test_db_autogen.dir/AutogenUsed.txt"
  "tests/CMakeFiles/test_db_autogen.dir/ParseCache.txt"
  "tests/test_app_autogen"
  "tests/test_db_autogen"
  "tools/CMakeFiles/vitrella-admin_autogen.dir/AutogenUsed.txt"
  "tools/CMakeFiles/vitrella-admin_autogen.dir/ParseCache.txt"
  "tools/vitrella-admin_autogen"
  )
endif()
