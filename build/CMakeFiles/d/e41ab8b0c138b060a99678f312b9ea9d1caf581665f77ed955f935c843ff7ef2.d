bench/bench_checksum_autogen/timestamp: \
  /work/main/bench/CMakeLists.txt \
  /work/main/bench/bench_checksum.cpp \
  /usr/bin/cmake
