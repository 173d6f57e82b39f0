#pragma once
// The chart engine the scope chart is built on: a chart with a bottom (time)
// axis, any number of vertical axes placed by percentages inside the plot,
// line and point series, and tools drawn with it (colour lines, colour bands,
// annotations with callouts, label shapes, cursors, axis arrows). The engine
// holds geometry and data only; painting goes through TChartCanvas, which the
// Qt layer (and a plain raster for headless images) implements.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/ChartValues.h"
#include "platform/Component.h"

enum class TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };

struct TChartPen {
  TColor Color = clBlack;
  int Width = 1;
  TPenStyle Style = TPenStyle::psSolid;
  bool Visible = true;
  bool Draws() const { return Visible && Style != TPenStyle::psClear && Width > 0; }
};

struct TPixelRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  bool StrictlyContains(int x, int y) const { return x > Left && x < Right && y > Top && y < Bottom; }
};

// Pointer styles of point series, in the order the scope's settings index them.
enum class TPointerStyle {
  psRectangle,
  psCircle,
  psTriangle,
  psDownTriangle,
  psCross,
  psDiagCross,
  psStar,
  psDiamond,
  psSmallDot,
  psLeftTriangle,
  psRightTriangle
};

// What the engine paints on. Coordinates are device pixels.
class TChartCanvas {
 public:
  virtual ~TChartCanvas() = default;
  virtual void FillRect(const TPixelRect& r, TColor colour) = 0;
  // Fills with the colour mixed over what is there; transparency 0..100 percent.
  virtual void BlendRect(const TPixelRect& r, TColor colour, int transparency) = 0;
  virtual void Line(int x0, int y0, int x1, int y1, const TChartPen& pen) = 0;
  virtual void Polyline(const std::vector<TPixelPoint>& points, const TChartPen& pen) = 0;
  virtual void Box(const TPixelRect& r, TColor fill, TColor border, bool rounded) = 0;
  // Text with its top-left corner at (x, y); angle 90 draws upwards.
  virtual void Text(int x, int y, const std::string& text, TColor colour, int fontSize, bool bold, int angle) = 0;
  virtual int TextWidth(const std::string& text, int fontSize, bool bold) = 0;
  virtual int TextHeight(int fontSize) = 0;
  virtual void Pointer(int x, int y, TPointerStyle style, int width, int height, TColor colour) = 0;
  // Limits Line, Polyline and Pointer to a rectangle until cleared.
  virtual void SetClip(const TPixelRect& r) = 0;
  virtual void ClearClip() = 0;
};

// Text measuring without a device: an average glyph width. Layout before the
// first paint and headless use rely on it.
class TFixedTextMetrics {
 public:
  static int Width(const std::string& text, int fontSize);
  static int Height(int fontSize);
};

class TCustomChart;
class TChartSeries;

class TChartAxis {
 public:
  TChartAxis(TCustomChart* chart, bool horizontal, bool custom);
  virtual ~TChartAxis();
  TChartAxis(const TChartAxis&) = delete;
  TChartAxis& operator=(const TChartAxis&) = delete;

  TCustomChart* ParentChart() const { return chart_; }
  bool Horizontal() const { return horizontal_; }
  bool IsCustom() const { return custom_; }

  bool Visible = true;
  bool OtherSide = false;
  bool Automatic = true;
  double Minimum = 0;
  double Maximum = 100;
  double StartPosition = 0;  // percent of the plot height (vertical) or width
  double EndPosition = 100;
  double PositionPercent = 0;  // percent of the plot width from its left edge (vertical axes)
  int ZPosition = 0;
  TChartPen AxisPen;
  bool TicksVisible = true;
  bool GridVisible = false;
  bool LabelsVisible = true;
  bool LabelsOnAxis = true;
  bool LabelsExponent = false;
  int LabelsSize = 30;
  TColor LabelsColor = clBlack;
  TColor TitleColor = clBlack;
  std::string Title;
  int TitleAngle = 90;
  // A FormatFloat picture for the labels ("0.###"); empty: as many decimals
  // as the tick step needs. Steps below a thousandth keep those decimals, so
  // neighbouring labels never read the same.
  std::string ValueFormat;

  // Sets the range and stops automatic scaling; the two values are ordered and
  // kept a minimal distance apart.
  void SetMinMax(double lo, double hi);
  // Pixel mapping of the last layout.
  const TAxisMapping& Mapping() const { return mapping_; }
  double CalcPosValue(double value) const { return mapping_.Pixel(value); }
  double CalcPosPoint(int pixel) const { return mapping_.Value(pixel); }
  int IStartPos() const { return std::min(mapping_.StartPixel, mapping_.EndPixel); }
  int IEndPos() const { return std::max(mapping_.StartPixel, mapping_.EndPixel); }
  // Pixel of the axis line: x of a vertical axis, y of a horizontal one.
  int PosAxis() const { return posAxis_; }
  // True when (x, y) lies on the axis line or its labels.
  bool Clicked(int x, int y) const;
  // Whether any active series uses this axis.
  bool HasActiveSeries() const;

 private:
  friend class TCustomChart;
  TCustomChart* chart_;
  bool horizontal_;
  bool custom_;
  TAxisMapping mapping_;
  int posAxis_ = 0;
  int labelsWidth_ = 0;
};

class TChartSeries {
 public:
  explicit TChartSeries(TCustomChart* chart);
  virtual ~TChartSeries();
  TChartSeries(const TChartSeries&) = delete;
  TChartSeries& operator=(const TChartSeries&) = delete;

  TCustomChart* ParentChart() const { return chart_; }
  std::string Title;
  bool Active = true;
  bool ShowInLegend = true;
  TChartPen Pen;
  TChartAxis* VertAxis = nullptr;  // nullptr: the chart's left axis
  TChartAxis* GetVertAxis() const;
  TChartAxis* GetHorizAxis() const;

  TChartValues& Values() { return *values_; }
  const TChartValues& Values() const { return *values_; }
  std::size_t Count() const { return values_->Count(); }
  // Makes this series draw another series' points (the same storage, not a copy).
  void ShareValues(const TChartSeries& other) { values_ = other.values_; }
  void OwnValues();
  bool SharesValuesWith(const TChartSeries& other) const { return values_ == other.values_; }
  void AddXY(double x, double y) { values_->Add(x, y); }
  virtual void Clear() { values_->Clear(); }
  void Delete(std::size_t first, std::size_t count);

  // Index of the point at pixel (x, y), or of the point before the line segment
  // through it; -1 when none.
  virtual int Clicked(int x, int y) const;
  virtual void Draw(TChartCanvas& canvas) = 0;
  // Called after the series' values were drawn.
  std::function<void(TChartSeries&)> OnAfterDrawValues;

 protected:
  friend class TCustomChart;
  TCustomChart* chart_;
  std::shared_ptr<TChartValues> values_;
};

// A line through every point in arrival order; drawn reduced per pixel column.
class TFastLineSeries : public TChartSeries {
 public:
  using TChartSeries::TChartSeries;
  bool Stairs = false;
  bool DrawAllPoints = true;
  bool AutoRepaint = false;
  void Draw(TChartCanvas& canvas) override;
  int Clicked(int x, int y) const override;

 private:
  std::vector<std::vector<TPixelPoint>> runs_;
};

struct TSeriesPointer {
  bool Visible = false;
  TPointerStyle Style = TPointerStyle::psRectangle;
  int HorizSize = 3;
  int VertSize = 3;
  bool Draw3D = false;
};

// Marks every visible point with a pointer (no line unless the pen draws).
class TPointSeries : public TChartSeries {
 public:
  explicit TPointSeries(TCustomChart* chart);
  TSeriesPointer Pointer;
  bool XValuesSorted = false;
  void Draw(TChartCanvas& canvas) override;
};

class TChartTool {
 public:
  explicit TChartTool(TCustomChart* chart) : chart_(chart) {}
  virtual ~TChartTool();
  TChartTool(const TChartTool&) = delete;
  TChartTool& operator=(const TChartTool&) = delete;
  TCustomChart* ParentChart() const { return chart_; }
  bool Active = true;
  // Tools drawn behind the series come before them; the rest after.
  virtual bool DrawBehind() const { return false; }
  virtual void Draw(TChartCanvas& canvas) = 0;
  // The axis is going: a tool drawn on it lets go of it.
  virtual void ForgetAxis(const TChartAxis*) {}
  // ForgetAxis for every axis of `axes` (in ascending order of address).
  virtual void ForgetAxes(const std::vector<const TChartAxis*>& axes) {
    for (const TChartAxis* a : axes) ForgetAxis(a);
  }

 protected:
  friend class TCustomChart;
  TCustomChart* chart_;
};

// A line at one value of an axis (vertical for the bottom axis).
class TColorLineTool : public TChartTool {
 public:
  using TChartTool::TChartTool;
  TChartAxis* Axis = nullptr;
  double Value = 0;
  TChartPen Pen;
  bool AllowDrag = false;
  bool DrawBehindSeries = false;
  bool DrawBehind() const override { return DrawBehindSeries; }
  void Draw(TChartCanvas& canvas) override;
  void ForgetAxis(const TChartAxis* axis) override {
    if (Axis == axis) Axis = nullptr;
  }
  void ForgetAxes(const std::vector<const TChartAxis*>& axes) override {
    if (std::binary_search(axes.begin(), axes.end(), static_cast<const TChartAxis*>(Axis))) Axis = nullptr;
  }
};

// A coloured stripe between two values of an axis, across the plot.
class TColorBandTool : public TChartTool {
 public:
  using TChartTool::TChartTool;
  TChartAxis* Axis = nullptr;
  double StartValue = 0;
  double EndValue = 0;
  TColor Color = clWhite;
  int Transparency = 0;
  bool DrawBehind() const override { return true; }
  void Draw(TChartCanvas& canvas) override;
  void ForgetAxis(const TChartAxis* axis) override {
    if (Axis == axis) Axis = nullptr;
  }
  void ForgetAxes(const std::vector<const TChartAxis*>& axes) override {
    if (std::binary_search(axes.begin(), axes.end(), static_cast<const TChartAxis*>(Axis))) Axis = nullptr;
  }
};

// A vertical cursor line at an X value.
class TCursorTool : public TChartTool {
 public:
  using TChartTool::TChartTool;
  double XValue = 0;
  double YValue = 0;
  TChartPen Pen;
  bool FollowMouse = false;
  int TopPixel = -1;     // the line runs from here (-1: plot top)
  int BottomPixel = -1;  // to here (-1: plot bottom)
  void Draw(TChartCanvas& canvas) override;
  // Pixel distance within which a press grabs the line.
  bool Clicked(int x, int y) const;
};

// A label box in pixel coordinates (cursor, line and locator labels).
class TChartShape : public TChartTool {
 public:
  using TChartTool::TChartTool;
  TPixelRect Rect;
  std::vector<std::string> Lines;
  TColor Fill = clWhite;
  TColor Border = clBlack;
  TColor FontColor = clBlack;
  int FontSize = 8;
  // Width of the widest text line, in pixels.
  int TextWidth() const;
  void SetText(const std::string& text);
  std::string Text() const;
  void Draw(TChartCanvas& canvas) override;
};

enum class TAnnotationShape { asRectangle, asRoundRectangle };

// A text box with an optional arrow to a point of the plot.
class TAnnotationTool : public TChartTool {
 public:
  using TChartTool::TChartTool;
  std::string Text;
  int Left = 0;
  int Top = 0;
  TColor Color = clWhite;  // box
  TColor FontColor = clBlack;
  int FontSize = 8;
  int ShadowSize = 1;
  TColor ShadowColor = clBlack;
  TAnnotationShape Shape = TAnnotationShape::asRectangle;
  bool CalloutVisible = false;
  int CalloutX = 0;
  int CalloutY = 0;
  TColor CalloutColor = clBlack;
  // Box rectangle as laid out (text measured by the fixed metrics).
  TPixelRect Bounds() const;
  bool Clicked(int x, int y) const;
  void Draw(TChartCanvas& canvas) override;
  // Shift state of a click, as the owner's handlers receive it.
  std::function<void(TAnnotationTool&, bool leftButton, bool doubleClick)> OnClick;
};

// Scroll arrows at the ends of an axis.
class TAxisArrowTool : public TChartTool {
 public:
  using TChartTool::TChartTool;
  TChartAxis* Axis = nullptr;
  TColor BrushColor = clBlack;
  bool InvertScroll = true;
  // Part of the axis range one click scrolls, in percent.
  double ScrollPercent = 10;
  void Draw(TChartCanvas& canvas) override;
  void ForgetAxis(const TChartAxis* axis) override {
    if (Axis == axis) Axis = nullptr;
  }
  void ForgetAxes(const std::vector<const TChartAxis*>& axes) override {
    if (std::binary_search(axes.begin(), axes.end(), static_cast<const TChartAxis*>(Axis))) Axis = nullptr;
  }
  // A press at (x, y) on one of the arrows scrolls the axis (the top arrow
  // towards higher values unless inverted) and fires OnClick; false when the
  // press is elsewhere.
  bool Click(int x, int y);
  std::function<void(TAxisArrowTool&)> OnClick;
};

enum class TTeeZoomDirection { tzdHorizontal, tzdVertical, tzdBoth };

// The rubber band shown while the user drags a zoom rectangle.
struct TZoomRectangle {
  bool Active = false;
  int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  TTeeZoomDirection Direction = TTeeZoomDirection::tzdHorizontal;
};

class TCustomChart {
 public:
  TCustomChart();
  virtual ~TCustomChart();
  TCustomChart(const TCustomChart&) = delete;
  TCustomChart& operator=(const TCustomChart&) = delete;

  TChartAxis& LeftAxis() { return *left_; }
  TChartAxis& BottomAxis() { return *bottom_; }
  TChartAxis& RightAxis() { return *right_; }
  const TChartAxis& LeftAxis() const { return *left_; }
  const TChartAxis& BottomAxis() const { return *bottom_; }

  // Series in drawing order; the chart does not own them.
  const std::vector<TChartSeries*>& SeriesList() const { return series_; }
  void AddSeries(TChartSeries* s);
  void RemoveSeries(TChartSeries* s);
  void ExchangeSeries(std::size_t a, std::size_t b);
  void MoveSeries(TChartSeries* s, std::size_t index);
  // Puts the series `front` (each once) at the head of the list in that
  // order, the others behind them in the order they had: what MoveSeries of
  // front[k] to k does for each k in turn, in one pass.
  void MoveSeriesToFront(const std::vector<TChartSeries*>& front);
  int SeriesIndex(const TChartSeries* s) const;
  bool HasSeries(const TChartSeries* s) const { return seriesSet_.count(s) != 0; }

  const std::vector<TChartAxis*>& CustomAxes() const { return customAxes_; }
  void AddCustomAxis(TChartAxis* a);
  void RemoveCustomAxis(TChartAxis* a);
  void ExchangeCustomAxes(std::size_t a, std::size_t b);

  const std::vector<TChartTool*>& Tools() const { return tools_; }
  void AddTool(TChartTool* t);
  void RemoveTool(TChartTool* t);
  bool HasTool(const TChartTool* t) const;

  // Many removals at once: between BeginRemovals and EndRemovals (pairs may
  // nest) a series, custom axis or tool removed leaves the lookups at once
  // and the lists in one pass at the end, so that taking out n of them walks
  // the lists once, not n times. The lists may hold removed objects until
  // then: nothing may walk them in between.
  void BeginRemovals() {
    // Room for every axis first: no list grows while objects are freed.
    if (removals_++ == 0) removedAxes_.reserve(customAxes_.size());
  }
  void EndRemovals();

  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetSize(int width, int height);
  // Plot rectangle of the last layout.
  const TPixelRect& ChartRect() const { return plot_; }

  TColor Color = clWhite;  // plot and panel background
  // Pixels left of the plot; negative: room for the left axis when shown.
  int LeftMargin = -1;
  bool LegendVisible = false;
  bool View3D = false;
  bool TitleVisible = false;
  std::string TitleText;
  bool AutoRepaint = true;
  // Set by a mouse handler: the engine ignores the rest of that mouse action.
  bool CancelMouse = false;
  TZoomRectangle Zoom;

  // Lays out the plot and the axes (automatic ranges included) for the size.
  void CalcLayout();
  // Draws everything on the canvas in the engine's order, running the hooks.
  void Draw(TChartCanvas& canvas);
  // Marks the chart as needing a repaint; the host decides when.
  void Invalidate();
  bool NeedsRepaint() const { return dirty_; }
  void ClearRepaintMark() { dirty_ = false; }

  std::function<void()> OnBeforeDrawAxes;
  std::function<void()> OnBeforeDrawSeries;
  std::function<void()> OnAfterDraw;
  std::function<void()> OnResize;
  std::function<void()> OnInvalidate;
  // Text of a bottom-axis label, given the fixed-format text.
  std::function<std::string(double value, const std::string& text)> OnGetAxisLabel;
  // Text of a vertical axis' label, given the fixed-format text.
  std::function<std::string(const TChartAxis& axis, double value, const std::string& text)> OnGetValueAxisLabel;

 protected:
  // Told after the lists changed, so that a chart can keep what it derives
  // from them in step: a series appended or taken out, the series or the
  // custom axes put in another order, a custom axis taken out from `index`.
  virtual void SeriesAppended(TChartSeries*) {}
  virtual void SeriesRemoved(TChartSeries*) {}
  virtual void SeriesReordered() {}
  virtual void CustomAxisRemoved(std::size_t) {}
  virtual void CustomAxesReordered() {}
  // Series were taken out together at the end of removals: those a chart
  // keeps beside the list are the ones HasSeries no longer knows (they may
  // not be reached through their pointers); SeriesRemoved is not told.
  virtual void SeriesRemovedMany() {}
  // The removals held so far taken out of the lists (EndRemovals does it).
  void FlushRemovals();

 private:
  void LayoutAxis(TChartAxis& a);
  void AutoScale(TChartAxis& a);
  void DrawAxis(TChartCanvas& canvas, TChartAxis& a);
  void DrawLegend(TChartCanvas& canvas);
  std::unique_ptr<TChartAxis> left_, bottom_, right_;
  std::vector<TChartSeries*> series_;
  // The members of series_ and tools_, for lookups that do not walk the lists.
  std::unordered_set<const TChartSeries*> seriesSet_;
  std::vector<TChartAxis*> customAxes_;
  std::vector<TChartTool*> tools_;
  std::unordered_set<const TChartTool*> toolSet_;
  // Removals held until EndRemovals.
  int removals_ = 0;
  bool seriesRemoved_ = false, toolsRemoved_ = false;
  std::vector<const TChartAxis*> removedAxes_;
  int width_ = 600;
  int height_ = 400;
  TPixelRect plot_;
  bool dirty_ = true;
  bool drawing_ = false;
};

// Tick values of an axis range for about `pixels` of length, `spacing` pixels apart.
std::vector<double> AxisTicks(double lo, double hi, int pixels, int spacing);
// The text of a value axis' tick at `value`, the ticks `step` apart.
std::string ValueLabel(const TChartAxis& axis, double value, double step);
