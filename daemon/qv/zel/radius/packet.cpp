/*
 * Builds Access-Request datagrams, and checks and decodes the answers to them. rad_build_packet
 * writes the header, reserves a zeroed Message-Authenticator, appends the pairs through encoder
 * and fills in the length and then the HMAC at the end, since the HMAC covers everything before it
 * is written. On the way back result_recv checks length, identifier and digests on the raw bytes
 * before radrecv turns the attributes into pairs through decoder. The request's identifier,
 * authenticator and secret must be kept until the answer arrives, because its digests and hidden
 * values are computed from them.
 */
#include "qv/zel/radius/packet.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "lum/md5/md5.h"
#include "qv/zel/radius/log.h"

namespace qv::zel::radius {

namespace {

constexpr std::size_t block = 16;
constexpr std::size_t attribute_header = 2;
constexpr std::size_t vendor_header = 4;  // vendor id
// Type and length bytes plus the 16-byte HMAC: 2 + 16 = 18.
constexpr std::size_t message_authenticator_size = 18;
constexpr std::size_t salt_size = 2;
constexpr std::uint8_t tag_limit = 0x20;  // a first byte below it is a tag

std::uint32_t be32(std::uint8_t const* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Digest of the secret followed by the data, the order password hiding needs. The response
// authenticator has the secret last, so result_recv computes it separately.
void md5(std::string_view secret, std::uint8_t const* data, std::size_t size, std::uint8_t* out) {
    lum::md5::sum s;
    s.append(secret.data(), static_cast<int>(secret.size()));
    s.append(data, static_cast<int>(size));
    s.finish(out, static_cast<int>(block));
}

void hmac_md5(std::string_view secret, std::uint8_t const* data, std::size_t size,
              std::uint8_t* out) {
    unsigned int length = block;
    HMAC(EVP_md5(), secret.data(), static_cast<int>(secret.size()), data, size, out, &length);
}

// A raw walk of the top-level attributes for the Message-Authenticator;
// its offset, or 0 when there is none (or the walk breaks first).
std::size_t find_message_authenticator(bytes d) {
    // Offset 0 is free to mean none, since the first attribute sits at 20, behind the header.
    std::size_t pos = header_size;
    while (pos + attribute_header <= d.size()) {
        // The length counts its own two header bytes. One below 2 would stall or misalign the
        // walk, and one past the end would lead outside the view.
        std::size_t const len = d[pos + 1];
        if (len < attribute_header || len > d.size() - pos)
            return 0;
        if (d[pos] == attr_message_authenticator)
            return pos;
        pos += len;
    }
    return 0;
}

// Appends attributes behind the 20 header bytes, which the caller fills in. It keeps a reference,
// so the buffer must outlive it.
class encoder {
public:
    explicit encoder(packet_buffer& out) : out_(out) {}

    // Nothing is written on refusal, so position() still marks the end of the last whole
    // attribute. The value limit keeps the length byte in range: 2 + 253 = 255.
    bool attribute(std::uint8_t type, std::uint8_t const* value, std::size_t size) {
        if (size > value_limit || pos_ + attribute_header + size > out_.size())
            return false;
        out_[pos_] = type;
        out_[pos_ + 1] = static_cast<std::uint8_t>(attribute_header + size);
        // An empty vector may hand over a null pointer, which memcpy must not get even for zero
        // bytes.
        if (size)
            std::memcpy(&out_[pos_ + attribute_header], value, size);
        pos_ += attribute_header + size;
        return true;
    }
    std::size_t& position() { return pos_; }

private:
    packet_buffer& out_;
    std::size_t pos_ = header_size;
};

// The value bytes of a pair as sent (User-Password still in the clear).
bool value_bytes(value_pair const& p, std::vector<std::uint8_t>& v) {
    v.clear();
    if (p.type == value_type::string) {
        // The tag travels as an extra first byte and counts against the limit, so tagged text has
        // room for 252 bytes.
        if (p.has_tag)
            v.push_back(p.tag);
        v.insert(v.end(), p.strvalue.begin(), p.strvalue.end());
    } else {
        // In an integer the tag takes the top byte and only the low 24 bits of the value are sent:
        // 0x01000005 with tag 2 goes out as 0x02000005.
        std::uint32_t n = p.lvalue;
        if (p.has_tag && p.type == value_type::integer)
            n = (n & 0x00FFFFFF) | (std::uint32_t{p.tag} << 24);
        v.resize(4);
        put32(v.data(), n);
    }
    return v.size() <= value_limit;
}

}  // namespace

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so it is called
// until the array is full. After false the array may be partly filled.
bool random_vector(authenticator& out) {
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Up to password_limit bytes are written, so out needs that much room. The password must not lie
// in out, which is zeroed before the copy.
std::size_t rad_pwencode(std::string_view password, std::uint8_t* out, std::string_view secret,
                         authenticator const& vector) {
    std::size_t const length = std::min(password.size(), password_limit);
    // An empty password still takes one block. Otherwise the size is rounded up: 5 gives 16, 16
    // stays 16 and 17 gives 32.
    std::size_t const padded = length == 0 ? block : (length + block - 1) / block * block;
    std::memset(out, 0, padded);
    std::memcpy(out, password.data(), length);
    std::uint8_t const* chain = vector.data();
    for (std::size_t at = 0; at < padded; at += block) {
        std::uint8_t b[block];
        md5(secret, chain, block, b);
        for (std::size_t i = 0; i < block; ++i)
            out[at + i] ^= b[i];
        // The next block's key comes from this block's hidden bytes, which are final by now; the
        // first one came from the request authenticator.
        chain = out + at;
        // These bytes combined with the hidden ones give the password back, so they do not stay on
        // the stack.
        OPENSSL_cleanse(b, sizeof b);
    }
    return padded;
}

// Works in place: on success value becomes the plain text, on false it is left as received. It
// must hold two salt bytes and at least one whole block, so sizes 18, 34 and 50 pass.
bool decrypt_attr(std::string_view secret, authenticator const& vector, std::string& value) {
    if (value.size() < salt_size + block || (value.size() - salt_size) % block != 0)
        return false;
    std::vector<std::uint8_t> cipher(value.begin() + salt_size, value.end());
    std::vector<std::uint8_t> plain(cipher.size());
    // Only the first block's key includes the salt, behind the request authenticator; later keys
    // use the 16 cipher bytes before them.
    std::uint8_t seed[vector_size + salt_size];
    std::memcpy(seed, vector.data(), vector_size);
    std::memcpy(seed + vector_size, value.data(), salt_size);
    std::uint8_t const* chain = seed;
    std::size_t chain_size = sizeof seed;
    for (std::size_t at = 0; at < cipher.size(); at += block) {
        std::uint8_t b[block];
        md5(secret, chain, chain_size, b);
        for (std::size_t i = 0; i < block; ++i)
            plain[at + i] = cipher[at + i] ^ b[i];
        chain = cipher.data() + at;
        chain_size = block;
    }
    // The first plain byte counts the text and the rest is padding. One block holds the count and
    // up to 15 bytes of text, so a count of 16 is refused there.
    std::size_t const length = plain[0];
    if (length + 1 > plain.size())
        return false;
    value.assign(reinterpret_cast<char const*>(plain.data() + 1), length);
    OPENSSL_cleanse(plain.data(), plain.size());
    return true;
}

// When 0 comes back, out may hold a partly built packet and must not be sent.
std::size_t rad_build_packet(pair_list const& pairs, std::uint8_t identifier,
                             authenticator const& vector, std::string_view secret,
                             packet_buffer& out) {
    std::memset(out.data(), 0, out.size());
    out[0] = access_request;
    out[1] = identifier;
    std::memcpy(&out[4], vector.data(), vector_size);
    encoder e(out);
    std::uint8_t const zeros[block] = {};
    // The offset is kept because the HMAC is computed while these 16 value bytes are still zero,
    // and written over them afterwards.
    std::size_t const ma_at = e.position();
    if (!e.attribute(attr_message_authenticator, zeros, block))
        return 0;

    std::vector<std::uint8_t> v;
    for (auto const& p : pairs) {
        // no scheme of ours hides other attributes: never send them bare
        if (p.encrypt != 0 && p.attribute != attr_user_password)
            return 0;
        if (!value_bytes(p, v))
            return 0;
        if (p.attribute == attr_user_password) {
            std::uint8_t hidden[password_limit];
            std::string_view clear(reinterpret_cast<char const*>(v.data()), v.size());
            // Hiding happens here and not in value_bytes because it needs the secret and the
            // vector. The result is 16 to 128 bytes, so it fits one attribute.
            std::size_t n = rad_pwencode(clear, hidden, secret, vector);
            OPENSSL_cleanse(v.data(), v.size());
            v.assign(hidden, hidden + n);
            OPENSSL_cleanse(hidden, sizeof hidden);
        }
        // The upper half is the vendor, 0 for a standard attribute. A standard number must fit the
        // type byte, so a pair with the pseudo attribute 1052 makes the build fail.
        std::uint32_t const vendor = p.attribute >> vendor_shift;
        bool ok;
        if (vendor == 0) {
            ok = p.attribute <= 0xFF &&
                 e.attribute(static_cast<std::uint8_t>(p.attribute), v.data(), v.size());
        } else {
            std::vector<std::uint8_t> inner(vendor_header);
            put32(inner.data(), vendor);
            std::uint32_t const type = p.attribute & 0xFFFF;
            // This vendor's form has a four-byte type and no length, so the value runs to the end
            // of the attribute. The others use one byte each for type and length.
            if (vendor == usr_vendor) {
                inner.resize(inner.size() + 4);
                put32(inner.data() + vendor_header, type);
            } else {
                if (type > 0xFF)
                    return 0;
                inner.push_back(static_cast<std::uint8_t>(type));
                inner.push_back(static_cast<std::uint8_t>(attribute_header + v.size()));
            }
            inner.insert(inner.end(), v.begin(), v.end());
            // The vendor framing counts against the 253 bytes: 4 + 2 leaves 247 for the value, 4 +
            // 4 leaves 245 in the four-byte form. Anything longer is refused here.
            ok = e.attribute(attr_vendor_specific, inner.data(), inner.size());
        }
        OPENSSL_cleanse(v.data(), v.size());
        if (!ok)
            return 0;
    }
    // High byte first, so 300 (0x012C) is sent as 0x01 0x2C. It must be in place before the HMAC
    // is taken, as the receiver computes it over the filled header.
    std::size_t const length = e.position();
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    hmac_md5(secret, out.data(), length, &out[ma_at + attribute_header]);
    return length;
}

namespace {

// Turns received attributes into pairs appended to the packet. It holds references and a view, so
// it must not outlive what it was given. The vector is the request's, not the answer's, because
// hidden values are keyed by it.
class decoder {
public:
    decoder(dictionary const& dict, std::string_view secret, authenticator const& vector,
            radius_packet& packet)
        : dict_(dict), secret_(secret), vector_(vector), packet_(packet) {}

    // The number carries the vendor in its upper half, as in value_pair. Type, tag and encryption
    // come from the dictionary, so an unknown attribute is kept as a string.
    void add(std::uint32_t number, std::uint8_t const* value, std::size_t size) {
        value_pair p = paircreate(dict_, number);
        if (p.type == value_type::string) {
            // A first byte of 0x20 or more is text and stays, with the tag left at 0. The tag must
            // go before decryption, since decrypt_attr expects the salt first.
            if (p.has_tag && size > 0 && value[0] < tag_limit) {
                p.tag = value[0];
                ++value;
                --size;
            }
            p.strvalue.assign(reinterpret_cast<char const*>(value), size);
            // The pair is kept even when its value cannot be decoded; a marker text then stands in
            // for the bytes.
            if (p.encrypt == 1) {
                if (!decrypt_attr(secret_, vector_, p.strvalue))
                    p.strvalue = "FAILED_DECRYPT";
            } else if (p.encrypt != 0) {
                p.strvalue = "UNKNOWN_ENCR_METHOD";
            }
        } else {
            if (size != 4) {
                radlog(log_info, "attribute %u has a value of %zu bytes, skipped", number, size);
                return;
            }
            p.lvalue = be32(value);
            // Undoes what value_bytes does: 0x02000005 gives tag 2 and value 5.
            if (p.has_tag && p.type == value_type::integer) {
                p.tag = static_cast<std::uint8_t>(p.lvalue >> 24);
                p.lvalue &= 0x00FFFFFF;
            }
        }
        packet_.pairs.push_back(std::move(p));
    }

    // The caller ensures more than four bytes, so the vendor id can be read and something is left
    // behind it.
    void vendor(std::uint8_t const* value, std::size_t size) {
        std::uint32_t const id = be32(value);
        value += vendor_header;
        size -= vendor_header;
        if (id == usr_vendor) {
            if (size < 4) {
                radlog(log_info, "Attribute %d too short (%zu), skipped", attr_vendor_specific,
                       size);
                return;
            }
            // The four-byte type is cut to its low 16 bits to fit beside the vendor in the pair's
            // number.
            add((id << vendor_shift) | (be32(value) & 0xFFFF), value + 4, size - 4);
            return;
        }
        // Several sub-attributes may follow one another. A broken one ends only this inner walk:
        // those already added stay, and radrecv goes on with the next attribute.
        while (size > 0) {
            if (size < attribute_header) {
                radlog(log_info, "Attribute %d too short (%zu), skipped", value[0], size);
                return;
            }
            std::size_t const len = value[1];
            if (len < attribute_header) {
                radlog(log_info, "Attribute %d too short (%zu), skipped", value[0], len);
                return;
            }
            if (len > size) {
                radlog(log_info, "attribute %d longer as buffer left, %zu > %zu", value[0], len,
                       size);
                return;
            }
            add((id << vendor_shift) | value[0], value + attribute_header, len - attribute_header);
            value += len;
            size -= len;
        }
    }

private:
    dictionary const& dict_;
    std::string_view secret_;
    authenticator const& vector_;
    radius_packet& packet_;
};

}  // namespace

// Judges nothing itself; result_recv verifies the digests first. Fewer than 20 bytes give a packet
// with code 0 and no pairs, not even the sender's.
radius_packet radrecv(dictionary const& dict, bytes d, std::uint32_t sender,
                      std::uint16_t sender_port, std::string_view secret,
                      authenticator const& request_vector) {
    radius_packet packet;
    packet.sender = sender;
    packet.sender_port = sender_port;
    if (d.size() < header_size)
        return packet;
    packet.code = d[0];
    packet.identifier = d[1];
    std::memcpy(packet.vector.data(), d.data + 4, vector_size);
    decoder dec(dict, secret, request_vector, packet);
    std::size_t pos = header_size;
    // Without a valid length the start of the next attribute is unknown, so a broken one ends the
    // loop. The pairs decoded before it stay.
    while (pos < d.size()) {
        std::size_t const left = d.size() - pos;
        if (left < attribute_header) {
            radlog(log_info, "Attribute %d too short (%zu), skipped", d[pos], left);
            break;
        }
        std::size_t const len = d[pos + 1];
        if (len < attribute_header) {
            radlog(log_info, "Attribute %d too short (%zu), skipped", d[pos], len);
            break;
        }
        if (len > left) {
            radlog(log_info, "attribute %d longer as buffer left, %zu > %zu", d[pos], len, left);
            break;
        }
        std::uint8_t const* value = d.data + pos + attribute_header;
        std::size_t const size = len - attribute_header;
        // With vendor id 0 the sub-attributes would get the numbers of standard ones, so such an
        // attribute is kept whole as number 26, as is one with nothing behind its id.
        if (d[pos] == attr_vendor_specific && size > vendor_header && be32(value) != 0)
            dec.vendor(value, size);
        else
            dec.add(d[pos], value, size);
        pos += len;
    }
    pairmove2(packet.proxy_state, packet.pairs, attr_proxy_state);
    // Name and type are set by hand, so this pair comes out the same when the dictionary lacks the
    // attribute.
    value_pair client = paircreate(dict, attr_client_ip_address);
    client.name = "Client-IP-Address";
    client.type = value_type::ipaddr;
    client.lvalue = sender;
    packet.pairs.push_back(std::move(client));
    return packet;
}

// Decoding starts only after the digests match. service_type is written only for an accept with an
// integer Service-Type, so the caller's own value otherwise remains.
verdict result_recv(dictionary const& dict, bytes d, std::uint32_t sender,
                    std::uint16_t sender_port, request_state const& request, int& service_type) {
    if (d.size() < 4)
        return verdict::discard;
    // High byte first: 0x00 0x2C is 44. The field must equal the datagram's size exactly, so
    // trailing bytes are refused too.
    std::size_t const length = (std::size_t{d[2]} << 8) | d[3];
    if (length != d.size())
        return verdict::bad_length;
    if (length < header_size || d[1] != request.identifier)
        return verdict::discard;

    // A copy, because the received bytes are still needed unchanged for the comparisons and for
    // radrecv.
    std::vector<std::uint8_t> check(d.data, d.data + d.size());
    std::memcpy(&check[4], request.vector.data(), vector_size);
    // MD5 over the answer with the request authenticator in its place,
    // then the secret
    std::uint8_t expected[block];
    lum::md5::sum sum;
    sum.append(check.data(), static_cast<int>(check.size()));
    sum.append(request.secret.data(), static_cast<int>(request.secret.size()));
    sum.finish(expected, static_cast<int>(block));
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so the delay does not reveal
    // how much matched.
    if (CRYPTO_memcmp(expected, d.data + 4, block) != 0) {
        radlog(log_info, "answer with a wrong response authenticator discarded");
        return verdict::discard;
    }
    std::size_t const ma = find_message_authenticator(d);
    if (ma) {
        if (d[ma + 1] != message_authenticator_size) {
            radlog(log_info, "answer with a malformed Message-Authenticator discarded");
            return verdict::discard;
        }
        // The copy already carries the request authenticator, which this HMAC needs as well. Only
        // the attribute's own value must be zeroed, as it was when the sender computed it.
        std::memset(&check[ma + attribute_header], 0, block);
        hmac_md5(request.secret, check.data(), check.size(), expected);
        if (CRYPTO_memcmp(expected, d.data + ma + attribute_header, block) != 0) {
            radlog(log_info, "answer with a wrong Message-Authenticator discarded");
            return verdict::discard;
        }
    }

    radius_packet packet = radrecv(dict, d, sender, sender_port, request.secret, request.vector);
    // Every other code ends here, a challenge as well as a reject.
    if (packet.code != access_accept) {
        pairfree(packet.pairs);
        return verdict::rejected;
    }
    // st points into the pairs, so the value is copied out before pairfree clears them.
    if (auto const* st = pairfind(packet.pairs, attr_service_type);
        st && st->type == value_type::integer)
        service_type = static_cast<int>(st->lvalue);
    pairfree(packet.pairs);
    return verdict::accepted;
}

}  // namespace qv::zel::radius
