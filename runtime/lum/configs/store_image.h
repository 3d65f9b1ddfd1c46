// A store file's bytes taken apart: its form (plain or compressed), its
// records and whether a compressed file's header checksum matches them.
// It reads bytes only, never a file, and changes no element.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include "lum/zlib/stream.h"

namespace lum::configs {

class store_image {
public:
    // Takes `size` bytes of a whole store file apart.  False, with the
    // reason on out, when they are not a readable store file: shorter
    // than a header, a torn last record, a damaged or cut zlib stream, or
    // more than record_limit records.  `label` names the file in messages.
    bool parse(char const* data, std::size_t size, int record_limit, lum::zlib::stream& inflater,
               std::string const& label, std::ostream& out);

    int records() const { return records_; }
    // Record i (0 is the first), record_size bytes.
    char const* record(int i) const;
    bool compressed() const { return compressed_; }
    // A compressed file's header Adler-32 matches its records (a plain
    // file has none to match).
    bool checksum_ok() const { return checksum_ok_; }
    std::string const& label() const { return label_; }

    // The most bytes of a file that can matter with this record limit:
    // more than a plain file of one record too many, and than any zlib
    // stream of that many records with its header.
    static std::size_t longest_file(int record_limit);

private:
    bool parse_plain(char const* data, std::size_t size, int record_limit, std::ostream& out);
    bool parse_compressed(char const* data, std::size_t size, int record_limit,
                          lum::zlib::stream& inflater, std::ostream& out);

    int records_ = 0;
    bool compressed_ = false;
    bool checksum_ok_ = true;
    std::string label_;
    std::unique_ptr<char[]> data_;   // the records, uncompressed
};

}  // namespace lum::configs
