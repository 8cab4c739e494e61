// Process-wide caches of what was found or derived under a name (a path as
// spelt, a file's key): every port looks the same things up at once, so
// look-ups share the lock and a change takes it alone. A full cache starts
// again empty rather than keep an order of use; what a change drops is freed
// after the lock is let go, so that a reader is never held up by a large
// value's destruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/filestamp.h"

namespace plat {

// Values by name, at most maxEntries of them and maxBytes of what their
// owners count; the values are copied out, so they should be cheap to copy.
template <class V>
class BoundedCache {
  public:
    explicit BoundedCache(std::size_t maxEntries, std::size_t maxBytes = SIZE_MAX)
        : m_maxEntries(maxEntries), m_maxBytes(maxBytes) {}
    BoundedCache(const BoundedCache&) = delete;
    BoundedCache& operator=(const BoundedCache&) = delete;

    std::optional<V> Find(const std::string& key) const {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        auto it = m_items.find(key);
        if (it == m_items.end()) return std::nullopt;
        return it->second.value;
    }

    // Keeps value under key in place of what was there; a value larger than
    // the whole budget is not kept (and what was there goes).
    void Put(const std::string& key, V value, std::size_t bytes = 0) {
        Items dropped;
        std::optional<Item> replaced;
        std::lock_guard<std::shared_mutex> lock(m_mutex);
        TakeLocked(key, replaced);
        if (bytes > m_maxBytes) return;
        if (m_items.size() >= m_maxEntries || m_bytes + bytes > m_maxBytes) {
            dropped.swap(m_items);
            m_bytes = 0;
        }
        m_items.emplace(key, Item{std::move(value), bytes});
        m_bytes += bytes;
    }

    void Erase(const std::string& key) {
        std::optional<Item> erased;
        std::lock_guard<std::shared_mutex> lock(m_mutex);
        TakeLocked(key, erased);
    }

    void Clear() {
        Items dropped;
        std::lock_guard<std::shared_mutex> lock(m_mutex);
        dropped.swap(m_items);
        m_bytes = 0;
    }

  private:
    struct Item {
        V value;
        std::size_t bytes = 0;
    };
    using Items = std::unordered_map<std::string, Item>;

    // With the lock held: moves key's item, if any, into out, which the
    // caller frees after letting the lock go.
    void TakeLocked(const std::string& key, std::optional<Item>& out) {
        auto it = m_items.find(key);
        if (it == m_items.end()) return;
        m_bytes -= it->second.bytes;
        out.emplace(std::move(it->second));
        m_items.erase(it);
    }

    const std::size_t m_maxEntries;
    const std::size_t m_maxBytes;
    mutable std::shared_mutex m_mutex;
    Items m_items;
    std::size_t m_bytes = 0;
};

// What a file or folder gave, kept with the stamp it had (platform/filestamp.h)
// and handed out only while the caller finds it with that same stamp.
template <class T>
class StampedCache {
  public:
    explicit StampedCache(std::size_t maxEntries, std::size_t maxBytes = SIZE_MAX) : m_items(maxEntries, maxBytes) {}

    std::shared_ptr<const T> Find(const std::string& key, const FileStamp& stamp) const {
        const std::optional<Stamped> kept = m_items.Find(key);
        return kept && kept->stamp == stamp ? kept->value : nullptr;
    }
    void Put(const std::string& key, const FileStamp& stamp, std::shared_ptr<const T> value, std::size_t bytes = 0) {
        m_items.Put(key, Stamped{stamp, std::move(value)}, bytes);
    }
    void Erase(const std::string& key) { m_items.Erase(key); }
    void Clear() { m_items.Clear(); }

  private:
    struct Stamped {
        FileStamp stamp;
        std::shared_ptr<const T> value;
    };
    BoundedCache<Stamped> m_items;
};

}  // namespace plat
