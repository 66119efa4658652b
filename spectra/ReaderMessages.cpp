/*
 * Formats reader messages and either writes them to their stream at once or, while held is set,
 * keeps each one with its stream until take moves them out and say writes them in order.
 */
#include "ReaderMessages.h"

#include <cstdarg>

void ReaderMessages::print(FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  if (!held) {
    std::vfprintf(stream, format, args);
    va_end(args);
    std::fflush(stream);
    return;
  }
  std::va_list again;
  // Measuring the length uses up args, so the second formatting pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  kept.emplace_back(stream, std::move(text));
}

ReaderMessages ReaderMessages::take() {
  ReaderMessages out;
  out.kept.swap(kept);
  return out;
}

void ReaderMessages::say() const {
  for (const auto& message : kept) {
    std::fwrite(message.second.data(), 1, message.second.size(), message.first);
    std::fflush(message.first);
  }
}
