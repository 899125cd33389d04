bench/bench_thumbnail_autogen/timestamp: \
  /work/main/bench/CMakeLists.txt \
  /work/main/bench/bench_thumbnail.cpp \
  /usr/bin/cmake
