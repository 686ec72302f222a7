// The run log (Memo1): the lines a run writes, in order. A large group's run log runs to hundreds
// of thousands of lines, most of them shorter than a hundred characters, so the lines are not
// kept as a string each (a block of the heap per line, and its bookkeeping, cost more than the
// line itself): their text is packed into large blocks, and each line is its place in them.
// Nothing is ever moved once written, so no block is for a moment held twice over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace peltorn::run {

class TRunLog {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        const_iterator(const TRunLog* log, std::size_t at) : m_log(log), m_at(at) {}
        std::string_view operator*() const { return (*m_log)[m_at]; }
        std::string_view operator[](difference_type n) const {
            return (*m_log)[m_at + static_cast<std::size_t>(n)];
        }
        const_iterator& operator++() {
            ++m_at;
            return *this;
        }
        const_iterator operator++(int) {
            auto was = *this;
            ++m_at;
            return was;
        }
        const_iterator& operator--() {
            --m_at;
            return *this;
        }
        const_iterator operator--(int) {
            auto was = *this;
            --m_at;
            return was;
        }
        const_iterator& operator+=(difference_type n) {
            m_at = static_cast<std::size_t>(static_cast<difference_type>(m_at) + n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.m_at) - static_cast<difference_type>(b.m_at);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.m_at == b.m_at;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.m_at <=> b.m_at;
        }

    private:
        const TRunLog* m_log = nullptr;
        std::size_t m_at = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;

    TRunLog() = default;
    TRunLog(std::initializer_list<std::string_view> lines);
    TRunLog(const TRunLog& other);
    TRunLog(TRunLog&& other);
    TRunLog& operator=(const TRunLog& other);
    TRunLog& operator=(TRunLog&& other) noexcept;
    TRunLog& operator=(std::initializer_list<std::string_view> lines);
    ~TRunLog();

    void push_back(std::string_view line);
    void clear();

    std::size_t size() const { return m_lines.size(); }
    bool empty() const { return m_lines.empty(); }
    std::string_view operator[](std::size_t i) const;
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    // A line: where its text begins in the blocks (block and offset packed) and its length.
    struct TLine {
        std::uint32_t Block;
        std::uint32_t Offset;
        std::uint32_t Length;
    };
    struct TBlock {
        std::unique_ptr<char[]> Text;
        std::size_t Size = 0;
        std::size_t Used = 0;
    };
    std::vector<TBlock> m_blocks;
    std::deque<TLine> m_lines;
};

}  // namespace peltorn::run
