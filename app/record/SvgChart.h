// Plain inline SVG charts for the report: a plot area with linear axes, ticks,
// labels with units, and the marks drawn into it. Everything is text built in
// memory; nothing refers to a file, a font or a script outside the page.
#ifndef PELORIN_SVGCHART_H
#define PELORIN_SVGCHART_H

#include <string>
#include <vector>

// Text made safe for XML and HTML content and attribute values: markup
// characters escaped, control characters and bytes that are not UTF-8 replaced,
// so that any file name keeps the page well-formed.
std::string xmlText(const std::string& text);

// A number with a fixed count of decimals, "-0" written as "0".
std::string fixed(double value, int decimals);

// About count round tick values (1, 2 or 5 times a power of ten apart) covering
// lo to hi; lo and hi widen to the outer ticks.
std::vector<double> niceTicks(double& lo, double& hi, int count);

class SvgChart {
 public:
  // width x height in SVG units; the plot area leaves room for the axes.
  SvgChart(int width, int height, const std::string& title);

  // Linear axes; the range widens to round ticks. Call both before drawing.
  void setX(double lo, double hi, const std::string& label, int ticks = 8);
  // counts: the values are whole numbers, so ticks are too.
  void setY(double lo, double hi, const std::string& label, int ticks = 6, bool counts = true);
  // Categories along x instead of a linear axis: one slot each, labelled below.
  void setXCategories(const std::vector<std::string>& names, const std::string& label);

  double x(double value) const;
  double y(double value) const;
  // The left edge and width of slot i of the categories (with a gap between slots).
  double slotLeft(size_t i) const;
  double slotWidth() const;

  // Marks in data units; cssClass names a style of the page (fill, stroke).
  void bar(double x0, double x1, double y0, double y1, const std::string& cssClass, const std::string& tip = "");
  // A vertical dashed line across the plot with a label at its top.
  void marker(double xValue, const std::string& label, const std::string& cssClass);
  // Raw path data in SVG units (built with x() and y()), for many marks in one element.
  void path(const std::string& data, const std::string& cssClass);
  // One legend entry, in one or two rows under the title, clear of the plot.
  void legend(const std::string& label, const std::string& cssClass);
  // A small text centred above the point (xValue, yValue), such as a bar's count.
  void label(double xValue, double yValue, const std::string& text);
  // A note in the plot area (for a chart with nothing to show).
  void note(const std::string& text);

  std::string svg() const;

 private:
  void xTickLabel(double px, const std::string& text);
  void xAxisLabel(const std::string& label);

  int width, height;
  double left, right, top, bottom;  // plot area in SVG units
  double xLo = 0, xHi = 1, yLo = 0, yHi = 1;
  size_t categories = 0;
  double legendX = 70, legendY = 30;
  int markerCount = 0;
  std::string axes, marks, overlay;
  std::string title;
};

#endif
