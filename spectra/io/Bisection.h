// Internal to Velomar: the search by scan number over a text file, halving a
// step over byte offsets. Written once for the reader's moves and the public
// findSpectrum.
#ifndef VELOMAR_IO_BISECTION_H
#define VELOMAR_IO_BISECTION_H

#include <cstdint>

struct Bisection {
  int64_t size = 0;
  int64_t offset = 0;
  int64_t step = 0;

  // A new file: the first move goes half the file forward from its start.
  void reset(int64_t fileSize) {
    size = fileSize;
    offset = 0;
    step = fileSize / 2;
  }
  // 0 goes to the middle of the file, -1 back by the step, anything else forward;
  // the step halves. True while the search may go on.
  bool move(int direction) {
    if (direction == 0) {
      offset = size / 2;
      step = offset / 2;
    } else {
      offset += direction == -1 ? -step : step;
      step /= 2;
    }
    return step > 0 && offset > 0 && offset < size;
  }
};

#endif
