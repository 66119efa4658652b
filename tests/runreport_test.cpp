// The report page: well-formed for a real XML parser whatever the file names
// hold, nothing loaded from outside the page, and the numbers of standard output.
#include "record/RunReport.h"

#include <expat.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "record/SvgChart.h"
#include "RunProgram.h"
#include "TestFeatures.h"
#include "TestFiles.h"

namespace {

// What a parse of the page found.
struct Parsed {
  bool wellFormed = false;
  std::string error;
  std::vector<std::string> elements;
  std::vector<std::string> linkingAttributes;  // name=value of any attribute that can fetch
  std::map<std::string, std::string> textById;
  std::string geometry;  // every coordinate, size and path attribute, one per line
  std::string style;
};

// Expat hands its callbacks one untyped pointer, and this is what it points at. onStart pushes an
// id for each element, also an empty one, because onEnd pops once per element.
struct ParseState {
  Parsed* out;
  std::vector<std::string> openIds;  // the id of each open element ("" for none)
  bool inStyle = false;
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  ParseState& s = *static_cast<ParseState*>(data);
  s.out->elements.push_back(name);
  std::string id;
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    const std::string a = attributes[i];
    if (a == "id") id = attributes[i + 1];
    for (const char* g : {"x", "y", "x1", "x2", "y1", "y2", "width", "height", "d", "transform", "viewBox"})
      if (a == g) s.out->geometry += a + "=" + attributes[i + 1] + "\n";
    // A url( counts under any attribute name, since a fill or a style can refer to something as
    // well; even one that points inside the page is collected.
    if (a == "src" || a == "href" || a == "xlink:href" || a == "action" || a == "poster" || a == "data" ||
        a == "srcset" || a == "background" || std::string(attributes[i + 1]).find("url(") != std::string::npos)
      s.out->linkingAttributes.push_back(a + "=" + attributes[i + 1]);
  }
  s.openIds.push_back(id);
  s.inStyle = std::string(name) == "style";
}

void XMLCALL onEnd(void* data, const XML_Char*) {
  ParseState& s = *static_cast<ParseState*>(data);
  s.openIds.pop_back();
  s.inStyle = false;
}

// Expat may deliver one element's text in several pieces, none ended by a NUL, so each is appended
// with its length. It goes to every open element that has an id, so an outer id also holds the
// text of the elements inside it. An element without text gets no entry, and at() on its id
// throws.
void XMLCALL onText(void* data, const XML_Char* text, int length) {
  ParseState& s = *static_cast<ParseState*>(data);
  for (const std::string& id : s.openIds)
    if (!id.empty()) s.out->textById[id].append(text, static_cast<size_t>(length));
  if (s.inStyle) s.out->style.append(text, static_cast<size_t>(length));
}

// Feeds the whole page to expat in one call; the final 1 marks it as the last piece, so an element
// left open is an error. After a failure the result keeps what was collected before the bad spot.
// The error and its line must be read before the parser is freed.
Parsed parse(const std::string& page) {
  Parsed p;
  ParseState state{&p, {}, false};
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, onStart, onEnd);
  XML_SetCharacterDataHandler(parser, onText);
  p.wellFormed = XML_Parse(parser, page.data(), static_cast<int>(page.size()), 1) == XML_STATUS_OK;
  if (!p.wellFormed)
    p.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
              std::to_string(XML_GetCurrentLineNumber(parser));
  XML_ParserFree(parser);
  return p;
}

// The element names that load something or run code.
bool fetchesSomething(const std::string& element) {
  for (const char* e : {"script", "link", "img", "iframe", "object", "embed", "image", "use", "audio", "video",
                        "source", "base", "foreignObject"})
    if (element == e) return true;
  return false;
}

// Returns the piece from the first "from" through the next "to", both included, or an empty string
// when either is missing. With a line feed as "to" it gives a whole printed line.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return "";
  const size_t b = text.find(to, a);
  return b == std::string::npos ? "" : text.substr(a, b + to.size() - a);
}

// Reads the digits directly behind the first occurrence of the marker. A missing marker gives "?"
// and a marker without a digit behind it an empty string; std::stoi throws on both. An empty
// marker is found at 0, which reads the number the text starts with.
std::string firstNumber(const std::string& text, const std::string& after) {
  const size_t at = text.find(after);
  if (at == std::string::npos) return "?";
  size_t i = at + after.size();
  std::string n;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) n += text[i++];
  return n;
}

// The summary, the persistence lines and the counts expected here are cut from the run's own
// output, so the page is compared with what was printed. The total of 12 scans is fixed by the
// example data.
TEST(RunReport, ThePageOfTheExampleIsWellFormedSelfContainedAndHoldsThePrintedNumbers) {
  char pattern[] = "/tmp/pelorin-report-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // Names with markup characters and a byte that is not UTF-8 must not break the page.
  const std::string odd = dir + "/a&b <c> \"d\" \xff";
  ASSERT_EQ(std::system(("mkdir " + quoted(odd)).c_str()), 0);
  const std::string examples = std::string(PELORIN_TEST_DATA) + "/../../examples/";
  // The report goes to a plain path and the other outputs into the oddly named folder, whose name
  // reaches the page through the command line shown there.
  const Result r = runPelorin({"--report", dir + "/report.html", "--assignments", odd + "/t.tsv", examples + "example.dv",
                               examples + "example.ms2", odd + "/pos.ms2", odd + "/neg.ms2"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string page = readText(dir + "/report.html");
  std::system(("rm -rf " + quoted(dir)).c_str());

  const Parsed p = parse(page);
  ASSERT_TRUE(p.wellFormed) << p.error;
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html", 0), 0u);
  for (const std::string& e : p.elements) EXPECT_FALSE(fetchesSomething(e)) << e;
  EXPECT_TRUE(p.linkingAttributes.empty()) << p.linkingAttributes[0];
  EXPECT_EQ(p.style.find("url("), std::string::npos);
  EXPECT_EQ(p.style.find("@import"), std::string::npos);
  // An empty style text would let the two searches above pass without having looked at anything.
  EXPECT_FALSE(p.style.empty());
  size_t svgs = 0;
  for (const std::string& e : p.elements) svgs += e == "svg";
  EXPECT_EQ(svgs, 5u);

  // The summary as printed, word for word, and the cards' numbers from the same lines.
  const size_t summaryStart = r.out.find("Done!\n", r.out.find("Matching MS/MS...")) + 6;
  // The 6 and the 15 are the lengths of the two marker texts with their line feeds: the summary
  // starts behind the first and includes the second. Searching from the matching message skips a
  // "Done!" printed earlier.
  const std::string summary = r.out.substr(summaryStart, r.out.find("doubles total.\n") + 15 - summaryStart);
  ASSERT_NE(summary.find("singles and"), std::string::npos) << r.out;
  EXPECT_EQ(p.textById.at("summary"), summary);
  EXPECT_EQ(p.textById.at("persistence"), between(r.out, "Persistent PIDs:", "\n") +
                                              between(r.out, "After removing contaminants:", "\n") +
                                              between(r.out, "From range", "\n"));
  // The first numbers of summary lines 1 to 3: no, one and several explaining features.
  const std::string neg = firstNumber(summary, ""), single = firstNumber(summary, "distribution.\n"),
                    multi = firstNumber(summary.substr(summary.find("single parental")), "distribution.\n");
  EXPECT_EQ(p.textById.at("count-neg"), neg);
  // A Pos scan has one explaining feature or several, so 7 and 2 printed must show as 9 here.
  EXPECT_EQ(p.textById.at("count-pos"), std::to_string(std::stoi(single) + std::stoi(multi)));
  EXPECT_EQ(p.textById.at("count-scans"), "12");
  EXPECT_EQ(p.textById.at("count-features"), firstNumber(r.out, "From range 600 to 8000: "));

  // How the run was started, and where its Neg scans went.
  EXPECT_EQ(p.textById.at("run-command").rfind(std::string(PELORIN_BINARY) + " --report ", 0), 0u)
      << p.textById.at("run-command");
  // Quoted for a shell; the byte that is not UTF-8 is shown as a replacement.
  EXPECT_NE(p.textById.at("run-command").find(" '" + dir + "/a&b <c> \"d\" "), std::string::npos);
  EXPECT_EQ(p.textById.at("run-command").substr(p.textById.at("run-command").size() - 9), "/neg.ms2'");
  const std::string started = p.textById.at("run-started");
  // 19 characters of date and time and 4 of " UTC" make 23. This is an ASSERT because substr(19)
  // throws on a text shorter than 19.
  ASSERT_EQ(started.size(), 23u) << started;  // 2027-01-04 17:49:22 UTC
  EXPECT_EQ(started.substr(19), " UTC");
  const int pos = std::stoi(single) + std::stoi(multi);
  char share[32];
  std::snprintf(share, sizeof share, "%.1f%%", 100.0 * pos / 12);
  EXPECT_EQ(p.textById.at("share-assigned"), share);
  int reasons = 0;
  for (const char* id : {"neg-no-time", "neg-no-mass", "neg-range", "neg-no-precursor", "neg-not-chosen"})
    reasons += std::stoi(p.textById.at(id));
  // A Neg scan without a reason, or one counted under two, would make this sum differ from the Neg
  // count.
  EXPECT_EQ(reasons, std::stoi(neg));
  EXPECT_NE(p.textById.at("charge-table").find("Neg"), std::string::npos);
}

// The reasons a Neg scan got, on a store made by hand: one feature at m/z 500.5
// (charge 2) eluting 10 to 12, and one left out by the mass range at m/z 800.5.
TEST(RunReport, NegScansAreToldWhyTheyFoundNoFeature) {
  cPersistPep store;
  realPep light = runFeature(2, 999.0, 500.5), heavy = runFeature(2, 1599.0, 800.5);
  for (realPep* f : {&light, &heavy}) {
    f->firstRTime = 10;
    f->lastRTime = 12;
  }
  // The limit must be set before the features are handed over, as that step drops the heavy one:
  // its mass of 1599 is above 1500, while 999 stays.
  store.setMAXMASS(1500);
  testing::internal::CaptureStdout();
  store.takeFeatures({light, heavy});
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(store.size(), 1);
  RunRecord record;
  record.setDataFormat(ms2);
  const struct {
    double mz;
    float rTime;
  } scans[] = {{500.5, 30}, {650.0, 11}, {800.5, 11}, {0.0, 11}, {500.5, 11}};
  // In order, the scans lie outside the time 10 to 12, at an m/z neither feature has, at the m/z
  // of the dropped feature, without a precursor, and right on the light feature. All are recorded
  // as unassigned, so the last can only count as not chosen and the share is 0.0%. A scan put
  // under the wrong reason would leave one count at 0 and another at 2.
  for (const auto& s : scans) {
    Spectrum spec;
    spec.setMZ(s.mz);
    spec.setRTime(s.rTime);
    record.addScan(spec, false);
  }
  const Parsed p = parse(runReport(RunFiles{"a.dv", "b.ms2", "p.ms2", "n.ms2"}, RunOptions(), store, record));
  ASSERT_TRUE(p.wellFormed) << p.error;
  EXPECT_EQ(p.textById.at("neg-no-time"), "1");
  EXPECT_EQ(p.textById.at("neg-no-mass"), "1");
  EXPECT_EQ(p.textById.at("neg-range"), "1");
  EXPECT_EQ(p.textById.at("neg-no-precursor"), "1");
  EXPECT_EQ(p.textById.at("neg-not-chosen"), "1");
  EXPECT_EQ(p.textById.at("share-assigned"), "0.0%");
}

// A process limited to one CPU (as taskset or a one-CPU batch job limits it)
// runs on one thread when --threads is not given.
TEST(RunReport, OneCpuOfAffinityIsOneThread) {
  // The program started below inherits the CPU mask set here. The old mask is put back before the
  // result is checked, because a failed ASSERT leaves the test at once and the tests after it
  // would stay on one CPU.
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  // Finds the lowest CPU this process may use; CPU 0 need not be among them.
  int first = 0;
  while (!CPU_ISSET(first, &before)) first++;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::string report = tempPath("affinity.html");
  const std::string examples = std::string(PELORIN_TEST_DATA) + "/../../examples/";
  const Result r = runPelorin({"--report", report, examples + "example.dv", examples + "example.ms2",
                               tempPath("affinity.pos.ms2"), tempPath("affinity.neg.ms2")});
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  ASSERT_EQ(r.status, 0) << r.out;
  const Parsed p = parse(readText(report));
  EXPECT_NE(readText(report).find("<td>--threads</td><td>threads</td><td class=\"num\">1</td>"), std::string::npos);
  for (const char* name : {"affinity.html", "affinity.pos.ms2", "affinity.neg.ms2"}) std::remove(tempPath(name).c_str());
}

TEST(RunReport, XmlTextKeepsAnyBytesWellFormed) {
  // Each byte that cannot stand in XML becomes one U+FFFD, written EF BF BD, so the three bytes ED
  // A0 80 give three of them. Control characters are replaced too, but tab and line feed pass, and
  // whole characters of several bytes are kept.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain name.ms2", "plain name.ms2"},
      {"a&b<c>\"d\"'e'", "a&amp;b&lt;c&gt;&quot;d&quot;&#39;e&#39;"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"bell\x07" "esc\x1b", "bell\xEF\xBF\xBD" "esc\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},  // kept
      {"lone \xff", "lone \xEF\xBF\xBD"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"not a character \xEF\xBF\xBE", "not a character \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF \xF4\x90\x80\x80", "past U+10FFFF \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    const std::string text = xmlText(c.in);
    EXPECT_EQ(text, c.out) << c.in;
    // Used both as attribute and as element text, because a bare double quote would break only the
    // first.
    const Parsed p = parse("<p title=\"" + text + "\">" + text + "</p>");
    EXPECT_TRUE(p.wellFormed) << c.in << ": " << p.error;
  }
}

TEST(RunReport, TicksAreRoundAndCoverTheRange) {
  // The count is a wish, not a limit: 20.04 to 21.5 with 8 gives 9 ticks of step 0.2 from 20.0 to
  // 21.6, and -1168.2 to -0.8 gives 13 of step 100.
  struct Case {
    double lo, hi;
    int count;
    double wantLo, wantHi, wantStep;
  } cases[] = {
      {0, 1, 5, 0, 1, 0.2},
      {20.04, 21.5, 8, 20.0, 21.6, 0.2},
      {-1168.2, -0.8, 8, -1200, 0, 100},
      {3, 3, 4, 2.4, 3.6, 0.2},  // an empty range widens around its value
      {0, 7, 6, 0, 7, 1},
  };
  for (const Case& c : cases) {
    // Copies, because niceTicks moves both ends out to the first and last tick and the checks read
    // them afterwards.
    double lo = c.lo, hi = c.hi;
    const std::vector<double> ticks = niceTicks(lo, hi, c.count);
    SCOPED_TRACE(std::to_string(c.lo) + " to " + std::to_string(c.hi));
    EXPECT_NEAR(lo, c.wantLo, 1e-9);
    EXPECT_NEAR(hi, c.wantHi, 1e-9);
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_NEAR(ticks[1] - ticks[0], c.wantStep, 1e-9);
    EXPECT_NEAR(ticks.front(), lo, 1e-9);
    EXPECT_NEAR(ticks.back(), hi, 1e-9);
  }
}

}  // namespace

namespace {

// Values a damaged data or DV file can bring: the page still comes, whole and
// well-formed, without endless tick loops or "nan" coordinates.
TEST(RunReport, OddValuesStillGiveAWellFormedPage) {
  struct Case {
    const char* name;
    float rTime;
    double mz;
    float featureStart;
  } cases[] = {
      {"all at one huge time", 1e20f, 500.0, 1e20f},
      {"not a number", std::nanf(""), std::nan(""), std::nanf("")},
      {"infinite", INFINITY, INFINITY, -INFINITY},
      {"zero precursor", 0.0f, 0.0, 0.0f},
      {"a tiny spread far from zero", 1e12f, 1e-300, 1e12f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cPersistPep store;
    realPep p;
    p.charge = 2;
    p.monoMass = c.mz * 2;
    p.firstRTime = c.featureStart;
    p.lastRTime = c.featureStart;
    store.add(p);
    RunRecord record;
    record.setDataFormat(mzXML);
    // Scans 1 and 3 are assigned and scan 2 is not, so the odd values take both paths. addFeature
    // gets no scan number and therefore follows the addScan it belongs to.
    for (int i = 0; i < 3; i++) {
      Spectrum s;
      s.setScanNumber(i + 1);
      s.setRTime(c.rTime);
      s.setMZ(c.mz);
      s.addZState(2, c.mz * 2);
      record.addScan(s, i != 1);
      if (i != 1) record.addFeature(assignedFeature(p));
    }
    const RunFiles files{"a.dv", "b.mzXML", "p.ms2", "n.ms2"};
    const std::string page = runReport(files, RunOptions(), store, record);
    const Parsed parsed = parse(page);
    EXPECT_TRUE(parsed.wellFormed) << parsed.error;
    // A page that drew nothing would pass the two searches below. The collected attribute names
    // contain neither "nan" nor "inf", so a hit there comes from a value.
    EXPECT_FALSE(parsed.geometry.empty());
    EXPECT_EQ(parsed.geometry.find("nan"), std::string::npos) << parsed.geometry;
    EXPECT_EQ(parsed.geometry.find("inf"), std::string::npos) << parsed.geometry;
    EXPECT_EQ(parsed.textById.at("count-scans"), "3");
  }
}

}  // namespace
