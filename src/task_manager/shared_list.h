#pragma once
// An immutable list shared by every copy of the value that holds it: copying
// costs one reference count, whatever the length. The list is built once and
// never changes afterwards, so a copy handed to another thread stays valid and
// unchanged while the original is reassigned.
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace larkspan {

template <class T>
class SharedList {
public:
    SharedList() = default;
    explicit SharedList(std::vector<T> items)
    {
        if (!items.empty())
            items_ = std::make_shared<const std::vector<T>>(std::move(items));
    }

    std::size_t size() const { return items_ ? items_->size() : 0; }
    bool empty() const { return size() == 0; }
    const T& operator[](std::size_t index) const { return (*items_)[index]; }
    const T* begin() const { return items_ ? items_->data() : nullptr; }
    const T* end() const { return begin() + size(); }
    std::span<const T> span() const { return {begin(), size()}; }
    std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }
    // The shared vector itself (valid as long as this list or a copy lives).
    const std::vector<T>& vector() const
    {
        static const std::vector<T>* const none = new std::vector<T>(); // never destroyed
        return items_ ? *items_ : *none;
    }

    // True when both name the very same storage (or both are empty).
    bool shares_storage_with(const SharedList& other) const { return items_ == other.items_; }

private:
    std::shared_ptr<const std::vector<T>> items_;
};

} // namespace larkspan
