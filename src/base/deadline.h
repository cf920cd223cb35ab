// Deadlines: a call's deadline is a steady_clock time point handed down
// explicitly; every blocking step takes what is left of it.
#pragma once

#include <chrono>

namespace velmora::base {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// A deadline d from now.
inline Deadline After(Clock::duration d) { return Clock::now() + d; }

// What is left until deadline; zero or negative once it has passed.
inline Clock::duration Remaining(Deadline deadline) { return deadline - Clock::now(); }

inline bool Expired(Deadline deadline) { return Clock::now() >= deadline; }

}  // namespace velmora::base
