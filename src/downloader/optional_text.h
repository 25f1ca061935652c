#pragma once
// An optional text in one pointer, read and written as std::optional<std::string>
// is: a run holds one work item per segment, and most segments have neither
// key, IV nor key address, which as std::optional would cost 40 bytes each.
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace larkspan {

class OptionalText {
public:
    OptionalText() = default;
    OptionalText(std::nullopt_t) {}                                          // NOLINT: as std::optional
    OptionalText(const std::optional<std::string>& value) { *this = value; } // NOLINT: as std::optional
    OptionalText(const OptionalText& other) { *this = other; }
    OptionalText(OptionalText&&) noexcept = default;
    ~OptionalText() = default;

    OptionalText& operator=(const OptionalText& other)
    {
        if (this != &other)
            text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
        return *this;
    }
    OptionalText& operator=(OptionalText&&) noexcept = default;
    OptionalText& operator=(std::nullopt_t)
    {
        text_.reset();
        return *this;
    }
    OptionalText& operator=(const std::optional<std::string>& value)
    {
        text_ = value ? std::make_unique<std::string>(*value) : nullptr;
        return *this;
    }
    OptionalText& operator=(std::optional<std::string>&& value)
    {
        text_ = value ? std::make_unique<std::string>(std::move(*value)) : nullptr;
        return *this;
    }
    OptionalText& operator=(std::string value)
    {
        text_ = std::make_unique<std::string>(std::move(value));
        return *this;
    }

    bool has_value() const { return text_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const std::string& operator*() const { return *text_; }
    std::string& operator*() { return *text_; }
    const std::string* operator->() const { return text_.get(); }
    std::string* operator->() { return text_.get(); }
    std::string value_or(std::string fallback) const { return text_ ? *text_ : std::move(fallback); }
    void reset() { text_.reset(); }
    operator std::optional<std::string>() const // NOLINT: as std::optional
    {
        return text_ ? std::optional<std::string>(*text_) : std::nullopt;
    }

private:
    std::unique_ptr<std::string> text_;
};

} // namespace larkspan
