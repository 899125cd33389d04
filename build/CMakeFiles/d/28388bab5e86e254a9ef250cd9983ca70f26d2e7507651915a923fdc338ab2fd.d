tools/vitrella-admin_autogen/timestamp: \
  /work/main/tools/CMakeLists.txt \
  /work/main/tools/vitrella-admin/DemoCatalogue.cpp \
  /work/main/tools/vitrella-admin/main.cpp \
  /usr/bin/cmake
