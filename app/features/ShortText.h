// A text of at most 255 characters in ten bytes: up to nine characters are
// held in place, longer ones on the heap. The modifications token of a DV
// peptide line is "_" on nearly every one of millions of lines, and a
// std::string each would cost 32 bytes.
#ifndef PELORIN_SHORTTEXT_H
#define PELORIN_SHORTTEXT_H

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>

class ShortText {
 public:
  static constexpr size_t kMaxLength = 255;

  ShortText() = default;
  ShortText(const char* text, size_t length) { assign(text, length); }
  explicit ShortText(const std::string& text) { assign(text.data(), text.size()); }
  ShortText(const ShortText& other) { assign(other.data(), other.size()); }
  ShortText(ShortText&& other) noexcept {
    std::memcpy(bytes, other.bytes, sizeof bytes);
    other.bytes[0] = 0;
  }
  ShortText& operator=(const ShortText& other) {
    if (this != &other) {
      ShortText copy(other);
      swap(copy);
    }
    return *this;
  }
  ShortText& operator=(ShortText&& other) noexcept {
    swap(other);
    return *this;
  }
  ShortText& operator=(const std::string& text) {
    ShortText copy(text);
    swap(copy);
    return *this;
  }
  ~ShortText() { release(); }

  // Longer text is cut to kMaxLength characters.
  void assign(const char* text, size_t length);
  void swap(ShortText& other) noexcept {
    unsigned char held[sizeof bytes];
    std::memcpy(held, bytes, sizeof bytes);
    std::memcpy(bytes, other.bytes, sizeof bytes);
    std::memcpy(other.bytes, held, sizeof bytes);
  }

  size_t size() const { return bytes[0]; }
  bool empty() const { return bytes[0] == 0; }
  const char* data() const { return onHeap() ? heapText() : reinterpret_cast<const char*>(bytes + 1); }
  std::string str() const { return std::string(data(), size()); }
  explicit operator std::string() const { return str(); }

  friend bool operator==(const ShortText& a, const ShortText& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
  }
  friend bool operator==(const ShortText& a, const std::string& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
  }
  friend bool operator==(const std::string& a, const ShortText& b) { return b == a; }
  friend bool operator==(const ShortText& a, const char* b) { return a == std::string(b); }
  friend bool operator!=(const ShortText& a, const ShortText& b) { return !(a == b); }
  friend bool operator!=(const ShortText& a, const std::string& b) { return !(a == b); }
  friend bool operator!=(const std::string& a, const ShortText& b) { return !(b == a); }
  friend std::ostream& operator<<(std::ostream& out, const ShortText& t) { return out.write(t.data(), static_cast<std::streamsize>(t.size())); }

 private:
  // bytes[0] is the length. Up to kInPlace characters follow it; a longer
  // text has its heap address copied into the last eight bytes.
  static constexpr size_t kInPlace = 9;
  static constexpr size_t kAddressAt = 2;

  bool onHeap() const { return bytes[0] > kInPlace; }
  char* heapText() const {
    char* p;
    std::memcpy(&p, bytes + kAddressAt, sizeof p);
    return p;
  }
  void release() {
    if (onHeap()) delete[] heapText();
    bytes[0] = 0;
  }

  unsigned char bytes[kAddressAt + sizeof(char*)] = {};
};

inline void ShortText::assign(const char* text, size_t length) {
  if (length > kMaxLength) length = kMaxLength;
  // Built aside first: the text may be this one's own.
  unsigned char fresh[sizeof bytes] = {};
  if (length > kInPlace) {
    char* p = new char[length];
    std::memcpy(p, text, length);
    std::memcpy(fresh + kAddressAt, &p, sizeof p);
  } else if (length > 0) {
    std::memcpy(fresh + 1, text, length);
  }
  fresh[0] = static_cast<unsigned char>(length);
  release();
  std::memcpy(bytes, fresh, sizeof bytes);
}

#endif
