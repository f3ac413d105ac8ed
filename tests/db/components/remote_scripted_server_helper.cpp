// The scripted database server of the engine's tests, built into this test program too.
#include "db/engine/remote_test_server_helper.cpp"
