// Hough lines and document position of the deskew-and-crop engine: edge
// points vote into a rho/theta accumulator, the strongest cells are grouped
// into line classes, and the main line with its partners becomes the page's
// sides and skew.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "HoughRow.h"
#include "I3ipDeskewCropping.h"

namespace i3ipdc {

namespace {

// Number of strongest Hough cells kept for grouping. GetDocumentPosition takes their vote, angle
// and rho arrays from one zeroed block of 3 x kCells counters.
constexpr int kCells = 384;
// Cells weaker than this are never grouped. Make8Groups returns 0 when even the strongest cell has
// fewer votes.
constexpr int kMinVotes = 10;

}  // namespace

// Absolute tolerance. It is used on angles in tenths of a degree and on rho values alike.
bool IsEqual(double a, double b) { return std::fabs(a - b) < 1e-10; }

// rho = x cos - y sin for each of the 900 angles. Table entry 2j is j x 0.2 degrees, so cell
// column j stands for angle 2j tenths. Rho is offset by diag into row [0, 2 diag). Points whose
// rho falls outside that range cast no vote. The caller supplies 2 diag x 900 zeroed counters,
// rho-major.
void Vote(const PointList& points, int diag, uint16_t* accumulator) {
  const _SINCOS_DC* t = SinCosTable();
  std::vector<double> xs(points.size()), ys(points.size());
  for (size_t i = 0; i < points.size(); ++i) xs[i] = static_cast<double>(points[i].x), ys[i] = static_cast<double>(points[i].y);
  const int64_t rows = 2 * static_cast<int64_t>(diag);
  // Angle by angle: neighbouring points of a side fall into neighbouring
  // rows of one column, which stay in the cache.
  for (int j = 0; j < kHoughAngles; ++j) {
    const double c = t[2 * j].dCos, s = t[2 * j].dSin;
    for (size_t i = 0; i < xs.size(); ++i) {
      const double v = xs[i] * c - ys[i] * s;
      // For example, v = 2.5 gives row diag + 3, and v = -2.5 gives diag - 3.
      const int64_t row = diag + static_cast<int64_t>(v < 0 ? v - 0.5 : v + 0.5);  // half away from zero
      if (row < 0 || row >= rows) continue;
      uint16_t& cell = accumulator[static_cast<size_t>(row) * kHoughAngles + j];
      // A long side may gather more votes than the counter holds: saturate.
      if (cell != UINT16_MAX) ++cell;
    }
  }
}

// Only rho 0 qualifies: a line through the origin within about two degrees of 0, 90 or 180
// degrees. Make8Groups skips such cells.
bool IsAlmostAxis(int rho, int t) {
  if (rho != 0) return false;
  const int a = std::abs(t);
  return a <= 19 || (a >= 881 && a <= 919) || (a >= 1781 && a <= 1819);
}

// Same class when the angle differs by less than thetaTol and rho by less than tol. Also same
// class when the angles are about 180 degrees apart (±4.9) and both rhos are within tol/2 of the
// origin.
bool IsSameClass(int rho, int seedRho, int tol, int d, int thetaTol) {
  const int ad = std::abs(d);
  if (ad < thetaTol && std::abs(rho - seedRho) < tol) return true;
  return ad >= 1751 && ad <= 1849 && rho <= (tol >> 1) && seedRho <= (tol >> 1);
}

// Tenths of a degree. True for differences in [45, 135) or [225, 315) degrees.
bool IsOrthogonal_New(double thetaDiff) {
  const double d = std::fabs(thetaDiff);
  return (d >= 450 && d < 1350) || (d >= 2250 && d < 3150);
}

// Radians. True for any difference above 45 degrees; there is no upper bound.
bool IsOrthogonal_New(double a, double b) { return std::fabs(a - b) > M_PI / 4; }

// Cells arrive strongest first. Group 0 is seeded by the strongest cell. Each later cell with
// enough votes either joins a class, seeds a new group, or becomes the fallback seed. A new group
// is seeded when the cell is parallel but apart, perpendicular, or opposite relative to group 0.
// At most 8 groups form. The output is the main line in slot 0, at most one parallel partner and
// at most two perpendicular lines; the return value is their count, up to 4.
int Make8Groups(const _HOUGH_XFORM_DATA* cells, bool /*unused*/, double dpmm, double* rhoOut, double* thetaOut,
                double* votesOut) {
  if (cells->pnVote[0] < kMinVotes) return 0;
  // For example, 200 dpi gives dpmm 8 and rhoTol int(100.5) = 100 pixels, i.e. 12.5 mm.
  const int rhoTol = static_cast<int>(dpmm * 12.5 + 0.5);
  struct Group {
    int seedRho, seedTheta, seedVotes;
    double sumRho, sumTheta;
    int count;
  };
  const auto seeded = [&](int i) {
    return Group{cells->pnRho[i], cells->pnTheta[i], cells->pnVote[i], double(cells->pnRho[i]),
                 double(cells->pnTheta[i]), 1};
  };
  Group g[8];
  int ng = 1;
  g[0] = seeded(0);
  int fallback = -1;
  const auto scan = [&](int seed) {
    for (int i = 0; i < cells->nCount && cells->pnVote[i] >= kMinVotes && ng < 8; ++i) {
      if (i == seed) continue;
      const int rho = cells->pnRho[i], ang = cells->pnTheta[i];
      if (IsAlmostAxis(rho, ang)) continue;
      bool matched = false;
      for (int k = 0; k < ng && !matched; ++k) {
        const int d = ang - g[k].seedTheta;
        if (!IsSameClass(rho, g[k].seedRho, rhoTol, d, 50)) continue;
        matched = true;
        // The class claims the cell either way, but a cell more than 8 votes below the seed adds
        // nothing to its averages.
        if (g[k].seedVotes - cells->pnVote[i] > 8) break;
        const int ad = std::abs(d);
        // A cell about 180 degrees from the seed is turned back by 1800 before its angle is
        // averaged.
        if (ad >= 1791 && ad <= 1809)
          g[k].sumTheta += d < 0 ? ang + 1800 : ang - 1800;
        else if (ad <= 9)
          g[k].sumTheta += ang;
        else
          break;
        g[k].sumRho += rho;
        ++g[k].count;
      }
      if (matched) continue;
      const int dd = std::abs(ang - g[0].seedTheta), dr = std::abs(rho - g[0].seedRho);
      const bool parallel = dd <= 49 && dr >= rhoTol;
      const bool perpendicular = dd > 850 && dd <= 949;
      const bool opposite = dd >= 1751 && dd <= 1849 && !(rho <= rhoTol / 2 && g[0].seedRho <= rhoTol / 2);
      if (parallel || perpendicular || opposite)
        g[ng++] = seeded(i);
      else if (fallback == -1)
        fallback = i;
    }
  };
  scan(0);
  // No partner was found for the strongest cell: retry seeded by the first unplaced cell.
  if (ng == 1 && fallback != -1) {
    const Group first = g[0];
    g[0] = seeded(fallback);
    scan(fallback);
    // The fallback also stood alone, so the strongest cell's group is restored.
    if (ng == 1) g[0] = first;
  }
  rhoOut[0] = std::fabs(g[0].sumRho) / g[0].count;
  thetaOut[0] = g[0].sumTheta / g[0].count;
  votesOut[0] = g[0].seedVotes;
  if (ng == 1) return 1;
  int k = 1, perpSlot = -1, perpCount = 0;
  bool parallelTaken = false;
  // Separation of two near-parallel lines. Rhos are added when the angles differ in sign;
  // otherwise their difference is taken.
  const auto distance = [&](int a, int b) {
    return thetaOut[a] * thetaOut[b] < 0 ? rhoOut[a] + rhoOut[b] : std::fabs(rhoOut[a] - rhoOut[b]);
  };
  for (int i = 1; i < ng && k < 4; ++i) {
    const double a = g[i].sumTheta / g[i].count, r = g[i].sumRho / g[i].count;
    const bool perp = IsOrthogonal_New(std::fabs(a - thetaOut[0]));
    if (!perp && !parallelTaken) {
      rhoOut[k] = r, thetaOut[k] = a, votesOut[k] = g[i].seedVotes;
      // A partner closer than rhoTol stays in slot k only until the next candidate overwrites it.
      if (distance(k, 0) > rhoTol) ++k, parallelTaken = true;
    } else if (perp && perpCount < 2) {
      rhoOut[k] = r, thetaOut[k] = a, votesOut[k] = g[i].seedVotes;
      if (perpCount == 0) {
        // The first perpendicular line is always kept. A second one counts only when it lies more
        // than rhoTol from the first.
        perpSlot = k++;
        perpCount = 1;
      } else if (distance(k, perpSlot) > rhoTol) {
        ++k;
        perpCount = 2;
      }
    }
  }
  return k;
}

// Turns up to four (rho, theta in tenths of a degree) pairs into lines. Angles 90 and 270 give
// horizontal lines, 0 and 180 vertical ones. Rho 0 gives a line through the origin with slope
// tan(theta - 90 degrees). Any other pair goes through the general intercept and slope formulas.
// Pairs beyond the fourth are ignored.
void Get4LinesFromRhoTheta(const double* rho, const double* theta, int count, _LINE* lines) {
  for (int i = 0; i < std::min(count, 4); ++i) {
    const double t = theta[i], r = rho[i];
    _LINE l{false, 0, 0, 0};
    if (IsEqual(t, 900) || IsEqual(t, 2700)) {
      l.dB = -r;
    } else if (IsEqual(t, 0) || IsEqual(t, 1800)) {
      l.bVert = true;
      l.dX = r;
    } else if (IsEqual(r, 0)) {
      l.dA = std::tan((t - 900) / 10 * M_PI / 180);
    } else {
      const double rad = t / 10 * M_PI / 180, s = std::sin(rad), c = std::cos(rad);
      const double e = std::cos((90 - t / 10) * M_PI / 180);
      l.dB = r / e;
      l.dA = (s * r - r / e) / (r * c);
    }
    lines[i] = l;
  }
}

// For each line, sums its angle differences to all lines, each folded to its distance from
// parallel or perpendicular. The line with the smallest sum, below 35.9 degrees, moves to slot 0.
// For thetas 10, 905 and 20 the sums are 15, 20 and 25, so nothing moves.
int ExamineLineOrder(_LINE* lines, int count, const double* theta, const double* /*votes*/) {
  std::vector<double> m;
  try {
    m.assign(static_cast<size_t>(count) * count, 0);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  int best = -1;
  double bestSum = 359;
  for (int j = 0; j < count; ++j) {
    double sum = 0;
    for (int l = 0; l < count; ++l) {
      double d = std::fabs(theta[j] - theta[l]);
      if (d > 450) d = std::fabs(d - 900);
      m[static_cast<size_t>(j) * count + l] = d;
      sum += d;
    }
    if (sum < bestSum) bestSum = sum, best = j;
  }
  if (best > 0) std::swap(lines[0], lines[best]);
  return kOk;
}

// Angle from the nearest axis, negated, in radians. For example, dA = 0.1 gives atan 0.0997 and a
// result of -0.0997. A slope past 45 degrees is measured from the vertical instead.
double GetDeskewAngle(const _LINE& line) {
  const double a = std::atan(line.dA);
  if (a > M_PI / 4) return M_PI / 2 - a;
  if (a > -M_PI / 4) return -a;
  return -M_PI / 2 - a;
}

bool IsBigSkew(const _LINE& line) {
  if (line.bVert || std::fabs(line.dA) < 1e-10) return false;
  const double a = std::fabs(std::atan(line.dA)), oneDegree = 0.017453292519943295;
  if (a < oneDegree) return false;
  return std::fabs(a - M_PI / 2) >= oneDegree;
}

// Each angle is folded to its offset from the nearest axis, negated, and the mean is returned in
// degrees. For example, 20 and 910 fold to -20 and -10, giving -1.5. When the first angle lies
// near a diagonal, 90-degree bands are used instead so that all angles fold alike.
double GetAveragedDeskewAngle(const double* theta, int count) {
  const double t0 = theta[0];
  const bool diagonal = (t0 > -1400 && t0 <= -1300) || (t0 > -500 && t0 <= -400) || (t0 > 400 && t0 <= 500);
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    const double t = theta[i];
    if (diagonal)
      sum += t <= -900 ? -1800 - t : t <= 0 ? -900 - t : -t;
    else
      sum += t <= -1350 ? -1800 - t : t <= -450 ? -900 - t : t <= 450 ? -t : 900 - t;
  }
  return sum / count / 10;
}

// Points are in image rows and the line is in the y-up frame. For example, (0,10) and (10,20) give
// dA -1 and dB -10.
void GetLineFromTwoPoints(tagPOINT p1, tagPOINT p2, _LINE* line) {
  if (p1.x == p2.x) {
    *line = _LINE{true, static_cast<double>(p1.x), 0, 0};
    return;
  }
  const double a = static_cast<double>(p2.y - p1.y) / static_cast<double>(p1.x - p2.x);
  *line = _LINE{false, 0, a, -static_cast<double>(p1.y) - a * static_cast<double>(p1.x)};
}

void GetLineFromTwoPoints(_EDGE p1, _EDGE p2, _LINE* line) {
  GetLineFromTwoPoints(tagPOINT{p1.x, p1.y}, tagPOINT{p2.x, p2.y}, line);
}

// Needs four lines. MakeRect is applied to a copy, then each side is tested with IsTooDeep against
// the image corner paired with it, at dots per millimetre.
bool CheckDetectedLines(const I3ipImageInfo* img, const _LINE* lines, int n) {
  if (n < 4) return false;
  _LINE copy[4];
  std::copy(lines, lines + 4, copy);
  MakeRect(copy, false);
  const int64_t w1 = static_cast<int64_t>(img->Width) - 1, h1 = static_cast<int64_t>(img->Height) - 1;
  const tagPOINT corners[4] = {{0, 0}, {0, h1}, {w1, h1}, {w1, 0}};
  for (int i = 0; i < 4; ++i)
    if (IsTooDeep(copy[i], corners[i], img->Dpi / 25.4)) return false;
  return true;
}

// Keeps a fixed-size list sorted by insertion. minKept starts at 0, so empty cells never enter. A
// cell must beat the weakest kept vote strictly to enter, and it goes after any equal votes.
void KeepStrongestCells(const uint16_t* acc, int diag, _HOUGH_XFORM_DATA* out) {
  // Sorted by votes, highest first; equal votes keep the scan order.
  _HOUGH_XFORM_DATA& cells = *out;
  const int kept = cells.nCount;
  int minKept = 0;
  for (int64_t r = 0; r < 2 * static_cast<int64_t>(diag); ++r) {
    const uint16_t* row = acc + static_cast<size_t>(r) * kHoughAngles;
    for (int j = 0; j < kHoughAngles; ++j) {
      // Most cells hold fewer votes than the weakest kept one: pass over
      // them sixteen at a time.
      if (j % 16 == 0 && j + 16 <= kHoughAngles) {
        int most = 0;
        for (int k = 0; k < 16; ++k) most = std::max(most, static_cast<int>(row[j + k]));
        if (most <= minKept) {
          j += 15;
          continue;
        }
      }
      const int v = row[j];
      if (v <= minKept) continue;
      // Walks back past entries with fewer votes; the weakest entry falls off the end.
      int pos = kept - 1;
      while (pos > 0 && cells.pnVote[pos - 1] < v) --pos;
      std::memmove(cells.pnVote + pos + 1, cells.pnVote + pos, (kept - 1 - pos) * sizeof(int32_t));
      std::memmove(cells.pnTheta + pos + 1, cells.pnTheta + pos, (kept - 1 - pos) * sizeof(int32_t));
      std::memmove(cells.pnRho + pos + 1, cells.pnRho + pos, (kept - 1 - pos) * sizeof(int32_t));
      cells.pnVote[pos] = v;
      // Column j stands for 2j tenths of a degree. The row is shifted back by diag to a signed
      // rho.
      cells.pnTheta[pos] = 2 * j;
      cells.pnRho[pos] = static_cast<int32_t>(r - diag);
      minKept = cells.pnVote[kept - 1];
    }
  }
}

// Votes every point of the four lists into 2 diag rho rows x 900 even angle
// cells and keeps the strongest cells, sorted by votes, highest first;
// equal votes in rho-major order. One angle is counted at a time in a row
// that stays in the cache. False when memory runs out.
bool VoteAndKeep(const PointList* lists, int diag, _HOUGH_XFORM_DATA* out) {
  const _SINCOS_DC* t = SinCosTable();
  const size_t rows = static_cast<size_t>(2) * diag;
  std::vector<double> xs, ys;
  std::vector<uint16_t> row;
  std::vector<uint32_t> touched;
  try {
    row.resize(rows);  // zero, and set back to zero after every angle
    for (int k = 0; k < 4; ++k)
      for (const tagPOINT& p : lists[k]) {
        xs.push_back(static_cast<double>(p.x));
        ys.push_back(static_cast<double>(p.y));
      }
    // One slot per point: a point touches at most one row for each angle.
    touched.resize(xs.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  _HOUGH_XFORM_DATA& cells = *out;
  const int kept = cells.nCount;
  // Each kept cell's place in rho-major order, to break ties. The cells
  // kept are the strongest under that total order, so the order in which
  // the cells are offered does not matter.
  std::vector<int64_t> keys(static_cast<size_t>(kept), 0);
  for (int j = 0; j < kHoughAngles; ++j) {
    const size_t voted =
        VoteHoughRow(xs.data(), ys.data(), xs.size(), t[2 * j].dCos, t[2 * j].dSin, diag, row.data(), touched.data());
    for (size_t i = 0; i < voted; ++i) {
      const uint32_t r = touched[i];
      const int v = row[r];
      row[r] = 0;
      const int64_t key = static_cast<int64_t>(r) * kHoughAngles + j;
      // Slot i outranks the new cell when it has more votes, or equal votes and an earlier
      // rho-major place.
      auto before = [&](int i) { return cells.pnVote[i] > v || (cells.pnVote[i] == v && keys[i] < key); };
      if (before(kept - 1)) continue;
      int pos = kept - 1;
      while (pos > 0 && !before(pos - 1)) --pos;
      std::memmove(cells.pnVote + pos + 1, cells.pnVote + pos, (kept - 1 - pos) * sizeof(int32_t));
      std::memmove(cells.pnTheta + pos + 1, cells.pnTheta + pos, (kept - 1 - pos) * sizeof(int32_t));
      std::memmove(cells.pnRho + pos + 1, cells.pnRho + pos, (kept - 1 - pos) * sizeof(int32_t));
      std::memmove(keys.data() + pos + 1, keys.data() + pos, (kept - 1 - pos) * sizeof(int64_t));
      cells.pnVote[pos] = v;
      cells.pnTheta[pos] = 2 * j;
      cells.pnRho[pos] = static_cast<int32_t>(static_cast<int64_t>(r) - diag);
      keys[pos] = key;
    }
  }
  return true;
}

int GetDocumentPosition(const I3ipImageInfo* img, unsigned* profile, int* gradient, int diag, _LINE* lines,
                        double* angle, int* n, EdgeList* edges) {
  PointList lists[4];
  GetEdgeHorz(img, profile, gradient, &lists[0], &lists[2]);
  GetEdgeVert(img, profile, gradient, &lists[3], &lists[1]);
  if (lists[0].empty() && lists[1].empty() && lists[2].empty() && lists[3].empty()) return kNoDocument;
  if (edges)
    for (const PointList& l : lists)
      for (const tagPOINT& p : l) edges->push_back(_EDGE{static_cast<int32_t>(p.x), static_cast<int32_t>(p.y), -1});

  int32_t* arrays = static_cast<int32_t*>(std::calloc(3 * kCells, sizeof(int32_t)));
  if (!arrays) return kNoMemory;
  _HOUGH_XFORM_DATA cells{kCells, arrays, arrays + kCells, arrays + 2 * kCells};
  if (!VoteAndKeep(lists, diag, &cells)) {
    std::free(arrays);
    return kNoMemory;
  }
  // A negative rho is made positive by turning theta by -1800. Theta 0 only changes sign.
  for (int i = 0; i < kCells; ++i)
    if (cells.pnRho[i] < 0) {
      cells.pnRho[i] = -cells.pnRho[i];
      if (cells.pnTheta[i] != 0) cells.pnTheta[i] -= 1800;
    }
  double rho[8], theta[8], votes[8];
  // Dots per millimetre, rounded to a whole number.
  const int k = Make8Groups(&cells, true, static_cast<int>(img->Dpi / 25.4 + 0.5), rho, theta, votes);
  std::free(arrays);
  if (k == 0) return kNoDocument;
  Get4LinesFromRhoTheta(rho, theta, k, lines);
  // Without its work matrix the order stays as found.
  if (k >= 3) ExamineLineOrder(lines, k, theta, votes);
  *n = k;
  if (k == 4) {
    *angle = GetDeskewAngle(lines[0]);
    return kOk;
  }
  int have = k;
  // A single line more than a degree off both axes ends the search. Otherwise a second, virtual
  // line is added before the rest are filled.
  if (k == 1) {
    if (IsBigSkew(lines[0])) return kNoDocument;
    if (!SetFirstVirtualLine(img, lines, 1, profile, gradient, diag)) return kNoDocument;
    have = 2;
  }
  if (!SetVirtualLines(img, lines, have, profile, gradient, diag)) return kNoDocument;
  *angle = GetDeskewAngle(lines[0]);
  return kOk;
}

}  // namespace i3ipdc
