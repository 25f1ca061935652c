#include "m3u8_handler/shared_key_info.h"

#include "m3u8_handler/segment_info.h"

#include <utility>

namespace larkspan {

SharedKeyInfo::SharedKeyInfo(KeyInfo value) : value_(std::make_shared<const KeyInfo>(std::move(value)))
{
}

SharedKeyInfo::SharedKeyInfo(const std::optional<KeyInfo>& value)
    : value_(value ? std::make_shared<const KeyInfo>(*value) : nullptr)
{
}

SharedKeyInfo::operator std::optional<KeyInfo>() const
{
    return value_ ? std::optional<KeyInfo>(*value_) : std::nullopt;
}

bool operator==(const SharedKeyInfo& a, const SharedKeyInfo& b)
{
    return a.value_ == b.value_ || (a.value_ && b.value_ && *a.value_ == *b.value_);
}

bool operator==(const SharedKeyInfo& a, const KeyInfo& b)
{
    return a.value_ && *a.value_ == b;
}

bool operator==(const SharedKeyInfo& a, const std::optional<KeyInfo>& b)
{
    return a.has_value() == b.has_value() && (!b || *a.value_ == *b);
}

} // namespace larkspan
