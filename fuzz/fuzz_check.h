#pragma once

#include <cstdlib>

// A property a fuzz target holds for every input: the run stops at the first input that breaks
// it, and the fuzzer keeps that input.
inline void check(bool holds) {
  if (!holds) std::abort();
}
