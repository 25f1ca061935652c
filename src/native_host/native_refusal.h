#pragma once
// Why the host turned a browser's message down: a fixed code that the
// extension reads and an English sentence naming the cause (never a value:
// it may be a secret).
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace larkspan::native_error {

inline constexpr std::string_view TOO_LONG = "too_long";
inline constexpr std::string_view BAD_JSON = "bad_json";
inline constexpr std::string_view UNKNOWN_TYPE = "unknown_type";
inline constexpr std::string_view MISSING_FIELD = "missing_field";
inline constexpr std::string_view BAD_FIELD = "bad_field";
inline constexpr std::string_view BAD_URL = "bad_url";
inline constexpr std::string_view TOO_LARGE = "too_large";
inline constexpr std::string_view NOT_STARTED = "not_started";
// A caller that is not our extension.
inline constexpr std::string_view UNKNOWN_CALLER = "unknown_caller";

} // namespace larkspan::native_error

namespace larkspan {

struct NativeRefusal {
    std::string code;
    std::string message;

    bool operator==(const NativeRefusal&) const = default;
};

// Thrown by the checks, caught once where a request is judged.
class RefusedRequest : public std::runtime_error {
public:
    RefusedRequest(std::string_view code, const std::string& message)
        : std::runtime_error(message), refusal_{std::string(code), message}
    {
    }
    const NativeRefusal& refusal() const { return refusal_; }

private:
    NativeRefusal refusal_;
};

} // namespace larkspan
