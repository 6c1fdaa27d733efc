# Every third-party dependency is found here, once, from Debian's packages.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(Protobuf REQUIRED)
find_package(cppzmq REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread system)
find_package(Poco REQUIRED COMPONENTS Foundation Net Util XML Data DataSQLite)
find_package(SQLite3 REQUIRED)
find_package(FlatBuffers CONFIG)
