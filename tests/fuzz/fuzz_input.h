// Fuzz input bytes read as the parts of a program: operation codes, messages, and items of
// every kind a set may be handed. Every item made is kept in the input's pool, which also
// keeps it alive for the reference model, whose nodes the collector does not scan.
#pragma once

#include <ecl/ecl.h>

#include <cstddef>
#include <cstdint>

namespace tree01::fuzz {

class ByteReader {
  public:
    ByteReader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ == size_; }
    // The next byte; zero once the input is used up.
    std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Starts the pool of a new input.
void start_pool();

// An item: a string of either type and layout, an integer, ratio or float, a character,
// symbol or other key of no kind, NIL, a list headed by any of these or by a list, an item
// of the pool or a copy of one.
cl_object read_item(ByteReader &in);

// Keeps an item made elsewhere in the pool.
void remember_item(cl_object item);

// Changes one character of a string in the pool (or of the string heading a list there) in
// place; false if the item chosen has no such string.
bool change_pool_string(ByteReader &in);

// A message: one of the eight, an unknown one, or OBJNULL for a call with no arguments.
cl_object read_message(ByteReader &in);

}  // namespace tree01::fuzz
