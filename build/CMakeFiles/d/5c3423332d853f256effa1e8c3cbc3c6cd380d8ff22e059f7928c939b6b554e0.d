bench/bench_insert_autogen/timestamp: \
  /work/main/bench/CMakeLists.txt \
  /work/main/bench/bench_insert.cpp \
  /usr/bin/cmake
