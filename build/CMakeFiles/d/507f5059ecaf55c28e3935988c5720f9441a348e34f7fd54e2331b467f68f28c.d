src/vitrella_ui_autogen/timestamp: \
  /work/main/src/CMakeLists.txt \
  /work/main/src/app/FormPlacement.cpp \
  /usr/bin/cmake
