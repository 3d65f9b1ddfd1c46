// The byte queue every layer of the DNP3 stack passes on, and the
// little-endian values read from and written to it.  Layers append at the
// back and consume from the front; none keeps indexes into another's
// buffer.
#pragma once

#include <cstdint>
#include <deque>

namespace lum::dnp3 {

using Bytes = std::deque<unsigned char>;

// What the removal functions and moveBytes throw, as a plain int, when the
// buffer holds fewer bytes than asked for.  Nothing is consumed then.
// The stack never catches it; the outstation's caller does.
constexpr int short_buffer_error = 1;

void appendUINT8(Bytes& out, unsigned char value);
void appendUINT16(Bytes& out, unsigned short value);
void appendINT16(Bytes& out, short value);
void appendUINT24(Bytes& out, unsigned int value);
void appendUINT32(Bytes& out, unsigned int value);
void appendINT32(Bytes& out, int value);
void appendUINT48(Bytes& out, std::uint64_t value);

unsigned char removeUINT8(Bytes& in);
unsigned short removeUINT16(Bytes& in);
short removeINT16(Bytes& in);
unsigned int removeUINT24(Bytes& in);
unsigned int removeUINT32(Bytes& in);
int removeINT32(Bytes& in);
std::uint64_t removeUINT48(Bytes& in);

void appendBytes(Bytes& to, Bytes const& from);
// Moves the first n bytes of `from` to the back of `to`.
void moveBytes(Bytes& from, Bytes& to, unsigned n);

// Each byte as two lower-case hex digits and a blank, then a terminating
// zero; at most `size` characters including the terminator.  Answers out.
char* hex_repr(Bytes const& bytes, char* out, unsigned size);

// Kept for callers that ask for random filler; it adds nothing.
void randGen(Bytes& out, int count);

}  // namespace lum::dnp3
