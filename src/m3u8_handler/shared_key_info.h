#pragma once
// A segment's key attributes, read and written as std::optional<KeyInfo> is,
// held in one shared pointer: a playlist has one key tag for thousands of
// segments, and an inline copy in each would cost 160 bytes per segment.
// The value is never changed in place, so copies share it safely.
#include <memory>
#include <optional>

namespace larkspan {

struct KeyInfo;

class SharedKeyInfo {
public:
    SharedKeyInfo() = default;
    SharedKeyInfo(std::nullopt_t) {}                    // NOLINT: as std::optional
    SharedKeyInfo(KeyInfo value);                       // NOLINT: as std::optional
    SharedKeyInfo(const std::optional<KeyInfo>& value); // NOLINT: as std::optional

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const KeyInfo& operator*() const { return *value_; }
    const KeyInfo* operator->() const { return value_.get(); }
    void reset() { value_.reset(); }
    operator std::optional<KeyInfo>() const; // NOLINT: as std::optional

    friend bool operator==(const SharedKeyInfo& a, const SharedKeyInfo& b);
    friend bool operator==(const SharedKeyInfo& a, const KeyInfo& b);
    friend bool operator==(const SharedKeyInfo& a, const std::optional<KeyInfo>& b);
    friend bool operator==(const SharedKeyInfo& a, std::nullopt_t) { return !a.has_value(); }

private:
    std::shared_ptr<const KeyInfo> value_;
};

} // namespace larkspan
