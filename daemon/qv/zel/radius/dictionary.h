// The RADIUS attribute dictionary: attribute, value and vendor names read
// from a dictionary file (with $INCLUDE), loaded for one exchange.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::zel::radius {

enum class value_type : int { string = 0, integer = 1, ipaddr = 2, date = 3 };

// Room for a name: longer names are refused.
inline constexpr std::size_t name_limit = 39;
// An attribute number holds its vendor in the upper 16 bits.
inline constexpr int vendor_shift = 16;
// US Robotics attributes: 4-byte inner types, no inner length.
inline constexpr std::uint32_t usr_vendor = 429;
// $INCLUDE nesting deeper than this fails the load (a file including itself).
inline constexpr int include_depth_limit = 8;
// Files one load may read, and the size of each: a dictionary that
// includes itself many times, or names a device, cannot hold up a login.
inline constexpr int file_limit = 64;
inline constexpr std::size_t file_size_limit = 1 << 20;

struct dict_attr {
    std::string name;
    std::uint32_t number = 0;
    value_type type = value_type::string;
    bool has_tag = false;
    int length_adjust = 0;
    int encrypt = 0;  // 1: the salted tunnel-password scheme
};

struct dict_value {
    std::string attribute;
    std::string name;
    std::uint32_t number = 0;
};

struct vendor_entry {
    std::string name;
    std::uint32_t number = 0;
};

class dictionary {
public:
    // Reads "<dir>/<file>" (a file with a leading "/" as it is); false, with
    // the lists left empty and the reason in last_error(), on any error.
    bool dict_init(std::string const& dir, std::string const& file);
    void dict_free();

    dict_attr const* dict_attrfind(std::string_view name) const;
    dict_attr const* dict_attrget(std::uint32_t number) const;
    dict_value const* dict_valfind(std::string_view value_name, std::string_view attribute) const;
    dict_value const* dict_valget(std::uint32_t number, std::string_view attribute) const;
    vendor_entry const* dict_vendor(std::uint32_t number) const;
    vendor_entry const* vendor_named(std::string_view name) const;

    std::vector<dict_attr> const& attributes() const { return attributes_; }
    std::vector<dict_value> const& values() const { return values_; }
    std::vector<vendor_entry> const& vendors() const { return vendors_; }
    std::string const& last_error() const { return error_; }

    // The same with the main file's text given, as if read from `path`
    // (the fuzz entry).
    bool dict_load_text(std::string_view text, std::string const& path);

private:
    template <typename Load>
    bool load(Load load);
    bool parse_text(std::string_view text, std::string const& path, int depth);
    bool read_file(std::string const& path, int depth);
    bool fail(std::string message);
    bool attribute_line(std::vector<std::string_view> const& words, bool usr, int line,
                        std::string const& path);
    bool value_line(std::vector<std::string_view> const& words, int line, std::string const& path);
    bool vendor_line(std::vector<std::string_view> const& words, int line, std::string const& path);

    std::vector<dict_attr> attributes_;
    std::vector<dict_value> values_;
    std::vector<vendor_entry> vendors_;
    std::string error_;
    int files_read_ = 0;
};

// A number as the dictionary writes it: decimal, octal with a leading 0,
// hexadecimal with "0x"; false unless the whole text is one.
bool dict_number(std::string_view text, std::uint32_t& out);

}  // namespace qv::zel::radius
