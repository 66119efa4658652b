// Internal to Velomar: a read-only stdio stream over the inflated bytes of a
// gzip file, so that the readers written for stdio streams (text and binary
// scan files) read run.ms2.gz as they read run.ms2. Seeking works everywhere,
// at the costs that GzipSource.h gives; seeking to the end (which the readers do
// at open to learn the size) inflates the whole file once (by the fast
// inflater, see GzipSource::learnSize), so a sequential read of a gzip text or
// binary file costs two inflate passes, one when the process learnt the file's
// size before. Damaged data end the
// stream where the damage is, as the end of a file would.
#ifndef VELOMAR_IO_INFLATEDSTREAM_H
#define VELOMAR_IO_INFLATEDSTREAM_H

#include <cstdio>
#include <memory>

#include "io/ByteSource.h"

// The stream takes over the source and releases it on fclose. Null when the
// stream cannot be made. Damage is said to the source's messages; to a source
// that was given none, on standard output at once when sayAtOnce, else not.
FILE* openInflatedStream(std::unique_ptr<ByteSource> source, bool sayAtOnce = false);

// Whether stream was made by openInflatedStream. Such a stream must stay
// buffered: stdio reads an unbuffered one a byte a call.
bool isInflatedStream(FILE* stream);

// A file to read as a stream: opened with fopen, or, when its first bytes are
// the gzip magic, its inflated bytes, whose damage is said at once when
// sayDamage (a look at the head says nothing). Null when it cannot be opened.
FILE* openMaybeInflated(const char* fileName, const char* mode, bool sayDamage = true);

#endif
