#pragma once
// A task's running log: an ordered list of text lines that only grows at its
// end, except that the last line may be replaced (overwrite mode) and a line
// may be replaced in place (a segment's retry line, updated at each attempt).
//
// Copies are cheap whatever the length (two reference counts): lines that are
// no longer last live in storage shared by all copies and are never changed,
// and the last line is held apart so replacing it touches nothing shared. A
// copy therefore never changes after it was taken, and writing one copy never
// affects another, also when the copies live on different threads. As with
// any value type, one object must not be written while another thread reads it.
//
// Readers that redraw incrementally keep the count they showed last and ask
// for lines_from(count); besides the last line, only the lines in replaced()
// may differ between two copies, and an entry whose text pointer is the same
// in both copies has not changed.
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan {

class DetailLineStore;

class DetailLines {
public:
    // Yields each line as a copy: the stored lines are packed text.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string;

        const_iterator() = default;
        const_iterator(const DetailLines* lines, std::size_t index) : lines_(lines), index_(index) {}
        reference operator*() const { return (*lines_)[index_]; }
        const_iterator& operator++()
        {
            ++index_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }

    private:
        const DetailLines* lines_ = nullptr;
        std::size_t index_ = 0;
    };

    DetailLines() = default;
    DetailLines(std::initializer_list<std::string> lines);

    std::size_t size() const { return sealed_ + (last_ ? 1 : 0); }
    bool empty() const { return !last_; }
    // index < size()
    std::string operator[](std::size_t index) const;
    // The same line without a copy; valid while this object lives unchanged.
    std::string_view view(std::size_t index) const;
    const std::string& back() const { return *last_; }

    // Lines index first.. (empty when first >= size()).
    std::vector<std::string> lines_from(std::size_t first) const;
    std::vector<std::string> to_vector() const { return lines_from(0); }

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Adds the line as it is (no trimming: that rule belongs to the caller).
    // With overwrite set, replaces the last line, or adds when empty.
    void append(std::string line, bool overwrite = false);
    // Replaces the line at `index` (< size()); nothing else moves.
    void replace(std::size_t index, std::string line);

    using Replaced = std::map<std::size_t, std::shared_ptr<const std::string>>;
    // The lines before the last that were replaced, by index; null when none.
    // Shared by copies, never changed: a replacement makes a new map.
    const std::shared_ptr<const Replaced>& replaced() const { return replaced_; }

    friend bool operator==(const DetailLines& a, const std::vector<std::string>& b);

private:
    std::shared_ptr<DetailLineStore> store_; // lines [0, sealed_)
    std::size_t sealed_ = 0;
    std::shared_ptr<const std::string> last_;  // line sealed_, when not empty
    std::shared_ptr<const Replaced> replaced_; // over lines [0, sealed_); a few entries
};

} // namespace larkspan
