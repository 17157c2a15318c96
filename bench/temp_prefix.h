// Benchmarks run on a machine of their own: a fresh temporary folder that holds the prefix
// (registry, drives) and any files the benchmark writes, removed afterwards.
#pragma once

#include <functional>
#include <string>

// Runs body with KORDLLS_PREFIX set to <folder>/prefix and returns what it returns; 1 when
// no folder can be made.
int WithTemporaryPrefix(const std::function<int(const std::string& folder)>& body);
