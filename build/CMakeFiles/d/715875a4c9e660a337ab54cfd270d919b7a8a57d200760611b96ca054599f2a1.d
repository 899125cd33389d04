src/vitrella_core_autogen/timestamp: \
  /work/main/src/CMakeLists.txt \
  /work/main/src/app/AppError.h \
  /work/main/src/app/AppIniClass.cpp \
  /work/main/src/app/Lib.cpp \
  /work/main/src/app/Lib.h \
  /work/main/src/app/Money.cpp \
  /work/main/src/app/Money.h \
  /work/main/src/app/Picture.cpp \
  /work/main/src/app/Picture.h \
  /work/main/src/app/TextFile.cpp \
  /work/main/src/app/TextFile.h \
  /work/main/src/db/DMUnit.cpp \
  /work/main/src/db/Firebird.cpp \
  /work/main/src/db/Schema.cpp \
  /usr/bin/cmake
