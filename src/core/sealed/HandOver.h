/*
 * Passes items in order from one thread to another through a queue of at most m_depth, where
 * push() waits for space and pop() waits for an item or the end.
 */
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace torvela {

// Bounded hand-over between two threads.
template <class T> class HandOver {
public:
    explicit HandOver(std::size_t depth) : m_depth(depth) {}
    void push(T item) {
        std::unique_lock lock(m_mutex);
        // Only pop() wakes this wait; end() does not, so the reader must keep popping until the
        // writer is done.
        m_space.wait(lock, [&] { return m_items.size() < m_depth; });
        m_items.push_back(std::move(item));
        m_ready.notify_one();
    }
    // No more items will come.
    void end() {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_ready.notify_all();
    }
    std::optional<T> pop() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_items.empty() || m_ended; });
        // Items queued before end() still come out first.
        if (m_items.empty())
            return std::nullopt;
        T item = std::move(m_items.front());
        m_items.pop_front();
        m_space.notify_one();
        return item;
    }

private:
    std::size_t m_depth;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_space;
    std::deque<T> m_items;
    bool m_ended = false;
};

} // namespace torvela
