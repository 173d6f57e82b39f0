#pragma once
// The track overlay's model: the accepted GPS points of one recording tab or
// MDF file, their flat-map projection and layout, the scale bar, the colour
// maps, the racing-track markers with their crossing lines and marker file,
// and the laps and sectors derived from them with their CSV and HTML exports.
// The overlay widget draws this model and turns mouse and menu events into
// calls on it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Component.h"

class TyvdRoot;
class TmdfRoot;

enum TTrackColorMode : uint8_t { tcmNormal, tcmSpeed, tcmAngle };
enum TTrackUnits : uint8_t { tuMetric, tuImperial, tuUS };

struct TTrackGPSPoint {
  uint32_t Time = 0;        // ms
  double Latitude = 0;      // radians; after projection the Mercator ordinate
  double Longitude = 0;     // radians
  double Heading = 0;       // radians
  double Speed = 0;         // metres per ms from the previous point
  double SegmentAngle = 0;  // radians
  double Distance = 0;      // metres from the previous point
  std::vector<uint32_t> Crossings;
  bool CrossingsStored = false;
};

struct TTrackLap {
  uint32_t StartTime = 0;
  uint32_t EndTime = 0;
  int32_t StartIndex = 0;
  double Length = 0;
  std::vector<uint32_t> MarkerTimes;
};

struct TTrackPointF {
  double X = 0;
  double Y = 0;
};

constexpr uint32_t kNoCrossing = 0xFFFFFFFFu;

class TnxTrackOverlay;

class TTrackMarker {
 public:
  explicit TTrackMarker(TnxTrackOverlay& overlay) : overlay_(overlay) {}

  TColor MarkerColor = clMaroon;
  std::string MarkerName;
  int32_t MarkerPoint = -1;
  uint8_t MarkerStyle = 0;  // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot
  uint8_t MarkerType = 2;   // 0 start, 1 end, 2 measure
  bool Hovered = false;
  int32_t FirstCrossing = -1;
  int32_t FirstLap = -1;

  bool HasPoint() const { return MarkerPoint >= 0; }
  void SetMarkerPoint(int32_t index);
  void SetMarkerType(uint8_t type);
  void SetHovered(bool hovered);
  // The colour it is drawn in: its own while hovered, faded into the
  // background otherwise.
  TColor DrawColor(TColor background) const;
  int PenWidth() const { return Hovered ? 6 : 4; }

  const std::vector<uint32_t>& Crossings();
  uint32_t CrossingInLap(int lapIndex) const;

  // The line across the track and its arrow: six points in map units, the
  // first carrying the name.
  std::vector<TTrackPointF> Figure() const;

 private:
  TnxTrackOverlay& overlay_;
  std::vector<uint32_t> crossings_;
  bool crossingsDone_ = false;
};

class TnxTrackOverlay {
 public:
  TnxTrackOverlay();
  ~TnxTrackOverlay();
  TnxTrackOverlay(const TnxTrackOverlay&) = delete;
  TnxTrackOverlay& operator=(const TnxTrackOverlay&) = delete;

  // ---- settings (section nxTrackOverlay)
  void ReadSettings(const std::string& settingsFileName);
  TTrackColorMode TrackColorMode() const { return colorMode_; }
  void SetTrackColorMode(TTrackColorMode mode);
  TTrackUnits TrackUnits() const { return units_; }
  void SetTrackUnits(TTrackUnits units);
  double TrackMarkerSize = 20;
  double TrackScale() const { return trackScale_; }
  void SetTrackScale(double scale);
  // The track spans (scale - 10) % of the room; at 10 % and below that would
  // be nothing, and no pixel scale: those lay out as 11 %, the smallest
  // track drawn.
  static double ScaleFactorOf(double scale);
  double ScaleFactor = 0.9;

  // ---- sources
  // The file name the marker file and the export names derive from.
  std::string SourceFileName;
  int32_t TabIndex = -1;
  // Where the marker file of the shown source lives; empty: no marker file.
  std::string MarkerFileName;
  // The racing-tracks file name for (source file, tab); set by the owner.
  std::function<std::string(const std::string&, int)> RacingTrackFileName;
  std::function<void()> OnTrackMarkerChange;

  // Shows the GPS track of one recording tab. False with the message the
  // user sees when there are fewer than 20 usable points.
  bool LoadRecording(TyvdRoot* root, int tabIndex);
  // Shows the GPS track of an MDF file's "Sorva GPS" channel. False without
  // a message when the file has no such channel; with one when it holds
  // fewer than 20 records.
  bool LoadMdfFile(TmdfRoot* root);
  // Prepares a load from any source: forgets the last sample, clears all.
  void BeginLoad(const std::string& sourceFileName, int tabIndex);
  // One GPS sample in degrees at `time` ms. A sample less than 300 ms after
  // the last accepted one, or at the same place to six decimals, is dropped;
  // so is one without a fix (latitude or longitude 0).
  void GpsSample(uint32_t time, double latitude, double longitude);
  void GpsItemRead(uint32_t time, const uint8_t raw[8]);
  // Projection, headings, layout, crossings, markers, colours.
  void FinishLoad();

  void Clear();

  // ---- the track
  std::vector<TTrackGPSPoint> Points;
  int32_t PointCount() const { return static_cast<int32_t>(Points.size()); }
  double MinLatitude, MaxLatitude, MinLongitude, MaxLongitude;
  double TotalDistance = 0;
  static double PointDistance(double lat1, double lon1, double lat2, double lon2);
  void ProjectTrack();
  void ComputeHeadings();

  // ---- layout in a panel of width × height pixels
  void LayoutTrack(int width, int height);
  int Width = 0, Height = 0;
  double AxisMinX = 0, AxisMaxX = 0, AxisMinY = 0, AxisMaxY = 0;
  double PixelsPerUnit = 0;
  double KmPerPixel = 0;
  double HoverRadiusSq = 0;
  double CrossingHalfLength = 0;
  double MarkerHalfLength = 0;
  double LapListMargin = 0;
  std::string MetricScaleText, ImperialScaleText;
  std::vector<TTrackPointF> ScalePoints;
  // The step below `km` kilometres and its label; -1 and "" when none is.
  static double MetricStep(double km, std::string& label);
  static double ImperialStep(double miles, std::string& label);
  // Ground kilometres per map unit of a projected track `width` map units
  // wide (the box of its bounds).
  double KmPerMapUnit(double width) const;
  // Map units to panel pixels and back.
  TTrackPointF ToPixels(double x, double y) const;
  TTrackPointF ToMap(double px, double py) const;

  // ---- colours (0x00BBGGRR) per point, legend texts
  static TColor RampColor(double f);
  std::vector<TColor> PointColors;
  std::string LegendLowText, LegendHighText;

  // ---- hover
  // The hovered point (-1: none) for a mouse position in panel pixels.
  int32_t UpdateHover(double px, double py);
  int32_t HoveredPoint = -1;
  bool MarkerHovered() const;
  // The marker whose figure lies within a few pixels of the position.
  TTrackMarker* MarkerAt(double px, double py) const;

  // ---- markers
  std::vector<std::unique_ptr<TTrackMarker>> Markers;
  bool LoadingMarkers = false;
  TTrackMarker* AddMarker(const std::string& name, TColor color, uint8_t style, int32_t pointIndex, uint8_t type);
  TTrackMarker* StartMarker() const;
  TTrackMarker* EndMarker() const;
  // "Marker n" with the smallest n no marker uses.
  std::string NewMarkerName() const;
  // Empty when the name may be given to `marker` (nullptr: a new one); else
  // why it may not.
  std::string CheckMarkerName(const std::string& name, const TTrackMarker* marker) const;
  bool DeleteMarker(TTrackMarker* marker);  // asks first; True when removed
  bool DeleteAllMarkers();                  // asks first
  void SetMarkerTypeCommand(TTrackMarker* marker, uint8_t type);
  // After the properties dialog: laps, file, and the event when the type changed.
  void MarkerEdited(bool typeChanged);
  void LoadMarkers();
  bool SaveMarkers();
  // The crossing times of the line through point k with direction alpha.
  std::vector<uint32_t> FindCrossings(int32_t k, double alpha) const;
  // The same by testing every segment; kept to check the indexed search.
  std::vector<uint32_t> FindCrossingsPlain(int32_t k, double alpha) const;
  // False: every crossing search walks all segments (the benchmark's baseline).
  bool UseSegmentIndex = true;
  static bool SegmentsIntersect(TTrackPointF a, TTrackPointF b, TTrackPointF c, TTrackPointF d, TTrackPointF& x);

  // ---- laps and sectors
  int32_t ReferenceCrossings = 0;
  std::vector<TTrackLap> Laps;
  std::vector<TTrackMarker*> MeasureMarkers;
  std::vector<std::string> LapTexts;
  int32_t BestLap = -1;
  std::vector<std::string> SectorItems{"Entire lap"};
  static const std::vector<std::string>& ModeItems();
  int SelectedSector = 0;
  int SelectedMode = 0;
  void ComputePointCrossings();
  const std::vector<uint32_t>& GetPointCrossings(int32_t k);
  void ComputeLaps();
  int32_t FindPointByTime(uint32_t t) const;
  double LapDistanceAt(int lap, uint32_t offset) const;
  int64_t LapTimeAt(int lap, double distance) const;
  void TimeWindowToDistance(double& d0, double& d1, double t0, double t1) const;
  void DistanceWindowToTime(double& t0, double& t1, double d0, double d1) const;
  double MaxLapLength() const;
  double MaxLapDuration() const;
  void ComputeSectorValues(int sector, int mode);
  std::vector<int64_t> CrossingsToLapOffsets(std::vector<uint32_t> c) const;
  std::string DistanceText(double meters) const;
  // The lines of the hover tooltip for point k; empty when none has a value.
  std::vector<std::string> HoverLines(int32_t k);
  std::string AverageLapText() const;  // "--" without laps
  std::string TotalRunText() const { return DistanceText(TotalDistance); }

  // ---- exports
  std::string ExportBaseName() const;
  std::string SectorsCsvText();
  std::string SectorsHtmlText();
  // Writes the table to `fileName` (its extension replaced) and tells the user.
  bool ExportSectors(const std::string& fileName, bool html);

 private:
  struct SegmentIndex;
  // False when the laps stay as they were.
  bool rebuildLaps();
  bool buildLaps(std::vector<uint32_t> s, std::vector<uint32_t> e);
  void dropGoneMeasureMarkers();
  void collectMeasureMarkers();
  void fillSectorList();
  void sectorMarkers(int sector, TTrackMarker*& from, TTrackMarker*& to) const;
  void applyColors();
  void buildSegmentIndex();
  std::vector<std::vector<std::string>> sectorRows();
  TTrackPointF point(int32_t i) const { return {Points[i].Longitude, Points[i].Latitude}; }
  struct crossingLine {
    TTrackPointF a, b;
  };
  crossingLine lineThrough(int32_t k, double alpha) const;
  std::vector<uint32_t> crossingsOver(int32_t k, double alpha, const std::vector<int32_t>& segments) const;

  TTrackColorMode colorMode_ = tcmNormal;
  TTrackUnits units_ = tuMetric;
  double trackScale_ = 100;
  double lastLatitude_, lastLongitude_;
  uint32_t lastTime_ = 0;
  bool projected_ = false;
  std::unique_ptr<SegmentIndex> index_;
  friend class TTrackMarker;
};
