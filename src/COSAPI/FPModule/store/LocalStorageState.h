// What the host stores keep for the whole process, for the stores and the test-build
// hook only.
#pragma once
#include <atomic>

// Set once missing store keys were logged: a process says so once.
extern std::atomic<bool> g_LocalStorage_KeyFailureLogged;
