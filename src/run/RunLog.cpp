#include "run/RunLog.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace peltorn::run {

namespace {
// Large enough that the blocks are few, small enough that the last one's unused end is nothing.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
}  // namespace

TRunLog::TRunLog(std::initializer_list<std::string_view> lines) {
    for (std::string_view line : lines) push_back(line);
}

TRunLog::TRunLog(const TRunLog& other) {
    for (std::string_view line : other) push_back(line);
}

TRunLog::TRunLog(TRunLog&& other)
    : m_blocks(std::move(other.m_blocks)), m_lines(std::move(other.m_lines)) {
    other.clear();
}

TRunLog& TRunLog::operator=(const TRunLog& other) {
    if (this != &other) {
        TRunLog copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TRunLog& TRunLog::operator=(TRunLog&& other) noexcept {
    if (this != &other) {
        m_blocks = std::move(other.m_blocks);
        m_lines = std::move(other.m_lines);
        other.clear();
    }
    return *this;
}

TRunLog& TRunLog::operator=(std::initializer_list<std::string_view> lines) {
    TRunLog replacement(lines);
    return *this = std::move(replacement);
}

TRunLog::~TRunLog() = default;

void TRunLog::push_back(std::string_view line) {
    if (line.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("A run log line is longer than the run log can hold");
    // The line goes into the last block when it fits there, else into a new block (of its own
    // size when it is longer than a block).
    if (m_blocks.empty() || m_blocks.back().Size - m_blocks.back().Used < line.size()) {
        if (m_blocks.size() >= std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("The run log is longer than it can hold");
        TBlock block;
        block.Size = line.size() > kBlockSize ? line.size() : kBlockSize;
        block.Text = std::make_unique<char[]>(block.Size);
        m_blocks.push_back(std::move(block));
    }
    TBlock& block = m_blocks.back();
    if (!line.empty()) std::memcpy(block.Text.get() + block.Used, line.data(), line.size());
    m_lines.push_back({static_cast<std::uint32_t>(m_blocks.size() - 1),
                       static_cast<std::uint32_t>(block.Used),
                       static_cast<std::uint32_t>(line.size())});
    block.Used += line.size();
}

void TRunLog::clear() {
    m_lines.clear();
    m_blocks.clear();
}

std::string_view TRunLog::operator[](std::size_t i) const {
    const TLine& line = m_lines[i];
    return {m_blocks[line.Block].Text.get() + line.Offset, line.Length};
}

}  // namespace peltorn::run
