// The engine-backed database server of the engine's tests, built into this test program too.
#include "db/engine/remote_engine_server_helper.cpp"
