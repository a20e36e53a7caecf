# Debian's packages, found once for the whole tree.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Protobuf REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
# The simulated cluster's store (never linked into the library).
find_package(SQLite3 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
# The JDK of the javac on the path, unless JAVA_HOME names one.
if(NOT JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  find_program(TESK_JAVAC_ON_PATH javac)
  if(TESK_JAVAC_ON_PATH)
    get_filename_component(tesk_javac_real ${TESK_JAVAC_ON_PATH} REALPATH)
    get_filename_component(JAVA_HOME ${tesk_javac_real}/../.. ABSOLUTE)
  endif()
endif()
find_package(JNI QUIET)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)

find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
find_library(TINYXML_LIBRARY tinyxml REQUIRED)
add_library(tesk_tinyxml INTERFACE)
target_include_directories(tesk_tinyxml INTERFACE ${TINYXML_INCLUDE_DIR})
target_link_libraries(tesk_tinyxml INTERFACE ${TINYXML_LIBRARY})
target_compile_definitions(tesk_tinyxml INTERFACE TIXML_USE_STL)

# Debian's liblzf: an independent oracle for our own LZF codec (tests, benchmarks).
find_path(LIBLZF_INCLUDE_DIR lzf.h PATH_SUFFIXES liblzf)
find_library(LIBLZF_LIBRARY lzf)
# Debian's libleveldb: an independent oracle for the sorted blocks of spill
# files (tests, benchmarks).
find_path(LEVELDB_INCLUDE_DIR leveldb/table_builder.h)
find_library(LEVELDB_LIBRARY leveldb)

if(NOT TARGET protobuf::libprotobuf-lite)
  add_library(protobuf::libprotobuf-lite UNKNOWN IMPORTED)
  set_target_properties(protobuf::libprotobuf-lite PROPERTIES
    IMPORTED_LOCATION "${Protobuf_LITE_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Protobuf_INCLUDE_DIRS}")
endif()
