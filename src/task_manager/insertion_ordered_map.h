#pragma once
// A map from text keys that iterates in insertion order (the task registry
// keeps tasks in creation order) with constant-time lookup and removal.
#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace larkspan {

template <class V>
class InsertionOrderedMap {
public:
    using Item = std::pair<std::string, V>;

    // False, and nothing changes, when the key is present already.
    bool insert(const std::string& key, V value)
    {
        if (index_.contains(key))
            return false;
        items_.emplace_back(key, std::move(value));
        index_.emplace(key, std::prev(items_.end()));
        return true;
    }

    V* find(const std::string& key)
    {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second;
    }
    const V* find(const std::string& key) const
    {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second;
    }
    bool contains(const std::string& key) const { return index_.contains(key); }

    bool erase(const std::string& key)
    {
        auto it = index_.find(key);
        if (it == index_.end())
            return false;
        items_.erase(it->second);
        index_.erase(it);
        return true;
    }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    auto begin() const { return items_.cbegin(); }
    auto end() const { return items_.cend(); }

private:
    std::list<Item> items_;
    std::unordered_map<std::string, typename std::list<Item>::iterator> index_;
};

} // namespace larkspan
