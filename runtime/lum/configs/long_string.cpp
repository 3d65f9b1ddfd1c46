#include "lum/configs/long_string.h"

#include <cstdlib>

#include "lum/configs/agent.h"

namespace lum::configs {

namespace {

constexpr size_t chunk_size = element::value_size - 1;

}  // namespace

long_string::long_string(agent& a, char const* name)
    : agent_(a), name_(name), meta_(a, name_ + "meta", std::string()) {}

long_string::~long_string() { remove_chunks(0); }

std::string long_string::chunk_key(int i) const { return name_ + std::to_string(i); }

int long_string::stored_count() {
    char* value = nullptr;
    char* next = nullptr;
    long count = 0;
    while (char letter = tokenise_element(meta_, ';', value, next))
        if (letter == 'n')
            count = std::strtol(value, nullptr, 10);
    // No file holds more records than the store's limit: a damaged count
    // must not make millions of elements.
    if (count < 0)
        count = 0;
    if (count > agent_.record_limit())
        count = agent_.record_limit();
    return static_cast<int>(count);
}

element& long_string::chunk(int i) {
    if (static_cast<size_t>(i) >= chunks_.size())
        chunks_.resize(static_cast<size_t>(i) + 1);
    auto& slot = chunks_[static_cast<size_t>(i)];
    if (!slot)
        slot.reset(new element(agent_, chunk_key(i), std::string()));
    return *slot;
}

void long_string::remove_chunks(size_t from) {
    if (from < chunks_.size())
        chunks_.resize(from);
}

void long_string::update(bool import) {
    int count = stored_count();
    text_.clear();
    for (int i = 0; i < count; ++i) {
        if (!import) {
            chunk(i);
            continue;
        }
        element* e = agent_.get(chunk_key(i).c_str());
        if (!e)
            break;
        text_ += e->peek();
    }
}

void long_string::finalise() {
    size_t n = (text_.size() + chunk_size - 1) / chunk_size;
    // Chunks that keep their text stay unmodified, so an unchanged value
    // does not make the next save write a new generation.
    remove_chunks(n);
    for (size_t i = 0; i < n; ++i)
        chunk(static_cast<int>(i)).set(text_.substr(i * chunk_size, chunk_size).c_str());
    meta_.formatted_set("n=%d;", static_cast<int>(n));
}

}  // namespace lum::configs
