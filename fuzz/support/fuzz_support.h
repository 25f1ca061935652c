#pragma once
// What every fuzz target shares: quiet loggers and the offline HTTP client
// (support/offline_http.cpp), which answers every GET from memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace larkspan::fuzz {

// Turns off the loggers of the components a target drives: a log line per
// input would cost more than the input and flood the run's output.
void silence_logs();

// The body the offline client answers every GET with from now on; without
// one, every GET fails with an http::HttpError.
void serve(std::string body);
void serve_nothing();
// The URLs asked for since the last clear_requests(), in order.
const std::vector<std::string>& requested_urls();
void clear_requests();

// Fails the run (abort, so libFuzzer keeps the input) when `condition` is false.
void check(bool condition, const char* what);

} // namespace larkspan::fuzz
