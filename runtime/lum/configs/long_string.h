// A text longer than one element value, kept in numbered chunk elements
// ("<name>0", "<name>1", ...) of 196 characters and a meta element
// ("<name>meta", "n=<chunks>;").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lum/configs/element.h"

namespace lum::configs {

class agent;

class long_string {
public:
    long_string(agent& a, char const* name);
    ~long_string();
    long_string(long_string const&) = delete;
    long_string& operator=(long_string const&) = delete;

    // After the first read (false): registers the stored number of chunks.
    // After the second read (true): joins the chunks' values into text.
    void update(bool import);
    void import() { update(true); }
    void set_data(char const* text) { text_ = text; }
    // Before a save: spreads text over the chunks and sets the count.
    void finalise();

    std::string text_;

private:
    std::string chunk_key(int i) const;
    int stored_count();
    // The chunk element of number i, created and registered when missing.
    element& chunk(int i);
    void remove_chunks(size_t from);

    agent& agent_;
    std::string name_;
    element meta_;
    // Chunks are ordinary elements of the store; this value made them.
    std::vector<std::unique_ptr<element>> chunks_;
};

}  // namespace lum::configs
