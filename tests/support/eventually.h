// Waiting in tests for what another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>

namespace dw::test {

// Polls cond every 10 ms until it holds or limit passes; returns whether it held.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

}  // namespace dw::test
