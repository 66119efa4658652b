/*
 * Holds one constant row per spectrum format and answers lookups into it by format value, file
 * name ending, leading type word or XML root name. The format value is also the row's index, a
 * rule checked when compiling, so formatRow indexes directly while the other lookups scan the rows
 * in order and return the first match. Whatever matches nothing comes back as unknownFormat, which
 * has a row of its own. The table is read-only and there is no other state, so calls may come in
 * any order.
 */
#include "FormatTable.h"

#include <strings.h>

#include <cstring>

namespace {

constexpr TimeUnit kMin = TimeUnit::minutes;
constexpr TimeUnit kSec = TimeUnit::seconds;
// For the rows that can be neither read nor written.
constexpr TimeUnit kNone = TimeUnit::none;

// clang-format off
constexpr FormatRow kRows[] = {
  // format   name       input endings                            any case  message
  //          output tokens        type word  roots                   read   write  time   levels  binary
  {bms1,     "bms1",    {nullptr, nullptr, nullptr},             false, nullptr,
             {"bms1", "BMS1"},      1, {nullptr, nullptr},          true,  true,  kMin,  1, 1, true},
  {bms2,     "bms2",    {nullptr, nullptr, nullptr},             false, nullptr,
             {"bms2", "BMS2"},      3, {nullptr, nullptr},          true,  true,  kMin,  2, 3, true},
  {cms1,     "cms1",    {nullptr, nullptr, nullptr},             false, nullptr,
             {"cms1", "CMS1"},      2, {nullptr, nullptr},          true,  true,  kMin,  1, 1, true},
  {cms2,     "cms2",    {nullptr, nullptr, nullptr},             false, nullptr,
             {"cms2", "CMS2"},      4, {nullptr, nullptr},          true,  true,  kMin,  2, 3, true},
  {mgf,      "mgf",     {".mgf", ".MGF", nullptr},               false, nullptr,
             {"mgf", "MGF"},        0, {nullptr, nullptr},          false, true,  kSec,  2, 3, false},
  {ms1,      "ms1",     {".ms1", ".MS1", nullptr},               false, nullptr,
             {"ms1", "MS1"},        0, {nullptr, nullptr},          true,  true,  kMin,  1, 1, false},
  {ms2,      "ms2",     {".ms2", ".MS2", nullptr},               false, nullptr,
             {"ms2", "MS2"},        0, {nullptr, nullptr},          true,  true,  kMin,  2, 3, false},
  {msmat,    "msmat",   {".msmat", ".MSMAT", nullptr},           false, nullptr,
             {nullptr, nullptr},    0, {nullptr, nullptr},          false, false, kNone, 0, 0, false},
  {mzXML,    "mzXML",   {".mzXML", ".mzxml", ".MZXML"},          false, nullptr,
             {"mzXML", "MZXML"},    0, {nullptr, nullptr},          true,  false, kSec,  1, 3, false},
  {mzData,   "mzData",  {".mzData", ".mzdata", ".MZDATA"},       false, nullptr,
             {nullptr, nullptr},    0, {nullptr, nullptr},          true,  false, kSec,  1, 3, false},
  {raw,      "RAW",     {".raw", ".RAW", nullptr},               false,
             "Thermo RAW files are only supported on Windows operating system with Xcalibur installed.",
             {"raw", "RAW"},        0, {nullptr, nullptr},          false, false, kNone, 0, 0, true},
  {sqlite3,  "sqlite3", {".sqlite3", ".SQlite3", ".SQLite3"},    false, nullptr,
             {nullptr, nullptr},    0, {nullptr, nullptr},          false, false, kNone, 0, 0, true},
  {psm,      "psm",     {".psm", ".PSM", nullptr},               false, nullptr,
             {nullptr, nullptr},    0, {nullptr, nullptr},          false, false, kNone, 0, 0, false},
  {uzs,      "uzs",     {".uzs", ".UZS", nullptr},               false, nullptr,
             {"uzs", "UZS"},        0, {nullptr, nullptr},          true,  true,  kMin,  0, 0, false},
  {zs,       "zs",      {".zs", ".ZS", nullptr},                 false, nullptr,
             {"zs", "ZS"},          0, {nullptr, nullptr},          true,  true,  kMin,  0, 0, false},
  {unknownFormat, "unknown", {nullptr, nullptr, nullptr},        false, nullptr,
             {nullptr, nullptr},    0, {nullptr, nullptr},          false, false, kNone, 0, 0, false},
  {mzML,     "mzML",    {".mzML", nullptr, nullptr},             true,  nullptr,
             {"mzML", "MZML"},      0, {"mzML", "indexedmzML"},     true,  true,  kSec,  1, 3, false},
};
// clang-format on

constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

// formatRow looks a row up by the enumeration's value.
constexpr bool rowsInValueOrder() {
  for (size_t i = 0; i < kRowCount; i++)
    if (static_cast<size_t>(kRows[i].format) != i) return false;
  return true;
}
// A row inserted or moved out of place stops the build here; otherwise formatRow would return
// another format's row.
static_assert(rowsInValueOrder(), "the rows must be in the order of the MSFileFormat values");

bool endsWith(const char* name, size_t length, const char* ending, bool anyCase) {
  const size_t n = std::strlen(ending);
  // Keeps name + length - n from pointing before the start of the name.
  if (length < n) return false;
  // Compares only the n bytes before length, so the name may run on past it: "run.mzML.gz" with
  // length 8 is tested as "run.mzML".
  return anyCase ? strncasecmp(name + length - n, ending, n) == 0 : std::memcmp(name + length - n, ending, n) == 0;
}

}  // namespace

const FormatRow& formatRow(MSFileFormat format) {
  const size_t i = static_cast<size_t>(format);
  // A negative value turns into a huge size_t, so this one comparison catches values outside the
  // table on both sides.
  return i < kRowCount ? kRows[i] : kRows[unknownFormat];
}

const FormatRow* formatRows(size_t* count) {
  if (count != nullptr) *count = kRowCount;
  return kRows;
}

bool givesSeconds(MSFileFormat format) {
  const FormatRow& row = formatRow(format);
  // The unit counts only for formats that can be read: mzXML gives true, while mgf, also in
  // seconds but write-only, gives false.
  return row.readable && row.time == TimeUnit::seconds;
}

MSFileFormat formatOfEnding(const char* name, size_t length, const char** message) {
  // Cleared first, so that after unknownFormat a non-null message means a recognised but refused
  // ending.
  if (message != nullptr) *message = nullptr;
  if (name == nullptr) return unknownFormat;
  for (const FormatRow& row : kRows) {
    for (const char* ending : row.endings) {
      // Unused slots are null and must be skipped before endsWith measures them. Endings include
      // their dot, so "x.bms1" does not match ".ms1".
      if (ending == nullptr || !endsWith(name, length, ending, row.anyCase)) continue;
      if (row.endingMessage != nullptr) {
        if (message != nullptr) *message = row.endingMessage;
        // "x.raw" ends here: the caller gets the row's message, if it asked for one, and never the
        // value raw.
        return unknownFormat;
      }
      return row.format;
    }
  }
  return unknownFormat;
}

MSFileFormat formatOfTypeWord(int word) {
  // Zero marks rows without a type word; without this test it would match the mgf row. A word of 3
  // gives bms2, whose enumeration value is 1.
  if (word == 0) return unknownFormat;
  for (const FormatRow& row : kRows)
    if (row.typeWord == word) return row.format;
  return unknownFormat;
}

MSFileFormat formatOfRoot(const char* rootName) {
  if (rootName == nullptr || *rootName == '\0') return unknownFormat;
  for (const FormatRow& row : kRows)
    for (const char* root : row.roots)
      if (root != nullptr && std::strcmp(root, rootName) == 0) return row.format;
  return unknownFormat;
}
