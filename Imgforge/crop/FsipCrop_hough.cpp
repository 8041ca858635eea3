// Straight sides of the page from the edge points by Hough vote over
// 0.2-degree steps, grouped round the strongest line.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>


#include "FsipCrop.h"
#include "HoughRow.h"

namespace fsipcrop {

namespace {

constexpr double kPi = 3.141592654;
constexpr int kPeaks = 384;
constexpr int kGroups = 8;

struct Peak {
  int votes, rho, angle;  // angle in tenths of a degree
};

struct Group {
  int rho0, angle0, votes0;
  double sumRho, sumAngle, sumVotes;
  int count;
  int support;
};

// A cell of the accumulator while the strongest are picked: `key` is its
// place in rho-major order (rho row x 900 + angle cell), which breaks ties
// between equal votes, earlier first.
struct Cell {
  int votes;
  int key;
};

// Votes every point into 2n rho rows x 900 even angle cells with
// saturating 16-bit counters (a long straight side collects far more than
// 127 votes in one cell), then keeps the 384 strongest cells, ties in
// rho-major order.
//
// The counts of one angle cell depend on nothing else, so the cells are
// counted one angle at a time in a single row that stays in the first-level
// cache, instead of a whole accumulator of 2n x 900 counters.
bool VoteAndPick(int n, const PointList& a, const PointList& b, Peak* peaks, int* count) {
  const size_t rows = static_cast<size_t>(2) * n;
  std::vector<double> xs, ys;
  std::vector<uint16_t> row;
  std::vector<uint32_t> touched;
  try {
    row.resize(rows);  // zero, and set back to zero after every angle
    xs.reserve(a.size() + b.size());
    ys.reserve(a.size() + b.size());
    touched.resize(a.size() + b.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (const PointList* list : {&a, &b})
    for (const tagPOINT& p : *list) {
      xs.push_back(static_cast<double>(p.x));
      ys.push_back(static_cast<double>(p.y));
    }
  // The cells kept are the strongest under one total order (votes, then
  // key), so the order in which the cells are offered does not matter.
  Cell best[kPeaks];
  int used = 0;
  for (int j = 0; j < 900; ++j) {
    const size_t voted = VoteHoughRow(xs.data(), ys.data(), xs.size(), gpSinCos[2 * j].dCos, gpSinCos[2 * j].dSin,
                                      n, row.data(), touched.data());
    for (size_t t = 0; t < voted; ++t) {
      const uint32_t r = touched[t];
      const int v = row[r];
      row[r] = 0;
      const int key = static_cast<int>(r) * 900 + j;
      auto before = [&](const Cell& c) { return c.votes > v || (c.votes == v && c.key < key); };
      if (used == kPeaks && before(best[kPeaks - 1])) continue;
      int pos = 0;
      while (pos < used && before(best[pos])) ++pos;
      if (used < kPeaks) ++used;
      std::memmove(&best[pos + 1], &best[pos], sizeof(Cell) * static_cast<size_t>(used - 1 - pos));
      best[pos] = {v, key};
    }
  }
  for (int i = 0; i < used; ++i) peaks[i] = {best[i].votes, best[i].key / 900 - n, 2 * (best[i].key % 900)};
  *count = used;
  return true;
}

bool OriginAxisLine(const Peak& p) {
  const int a = std::abs(p.angle);
  return p.rho == 0 && (a <= 19 || (a >= 881 && a <= 919) || (a >= 1781 && a <= 1819));
}

// Groups the peaks round `start`; returns the group count and the index of
// the first entry that fitted no group (or -1).
int GroupPeaks(const Peak* peaks, int count, const Peak& start, int T, Group* g, int* firstDropped, bool support) {
  g[0] = {start.rho, start.angle, start.votes, static_cast<double>(start.rho), static_cast<double>(start.angle),
          static_cast<double>(start.votes), 1, 1};
  int groups = 1;
  *firstDropped = -1;
  for (int i = 1; i < count && i < kPeaks && peaks[i].votes > 9; ++i) {
    const Peak& e = peaks[i];
    if (OriginAxisLine(e)) continue;
    bool placed = false;
    for (int k = 0; k < groups && !placed; ++k) {
      Group& gr = g[k];
      const int d = e.angle - gr.angle0, ad = std::abs(d);
      if (ad <= 49 && std::abs(e.rho - gr.rho0) < T) {
        placed = true;
        if (support && ad <= 9) ++gr.support;
        if (gr.votes0 - e.votes > 8 || ad > 9) break;
        gr.sumAngle += e.angle;
        gr.sumRho += e.rho;
        gr.sumVotes += e.votes;
        ++gr.count;
      } else if (ad >= 1751 && ad <= 1849 && e.rho <= T / 2 && gr.rho0 <= T / 2) {
        placed = true;
        if (gr.votes0 - e.votes > 8 || ad < 1791 || ad > 1809) break;
        gr.sumAngle += d < 0 ? e.angle + 1800 : e.angle - 1800;
        gr.sumRho += e.rho;
        gr.sumVotes += e.votes;
        ++gr.count;
      }
    }
    if (placed) continue;
    const int D = std::abs(e.angle - g[0].angle0);
    const bool opens = groups < kGroups && ((D <= 49 && std::abs(e.rho - g[0].rho0) >= T) ||
                                            (D >= 1751 && D <= 1849 && !(e.rho <= T / 2 && g[0].rho0 <= T / 2)) ||
                                            (D >= 851 && D <= 949));
    if (opens) {
      g[groups++] = {e.rho, e.angle, e.votes, static_cast<double>(e.rho), static_cast<double>(e.angle),
                     static_cast<double>(e.votes), 1, 1};
    } else if (*firstDropped < 0) {
      *firstDropped = i;
    }
  }
  return groups;
}

bool IsOrthogonalTenths(double E) { return (E >= 450 && E < 1350) || (E >= 2250 && E < 3150); }

_STRTLINE LineOf(double meanAngle, double rho) {
  const double theta = meanAngle / 10;
  if (theta == 90 || theta == 270 || theta == -90 || theta == -270) return {0, -rho, 0, 0};
  if (theta == 0 || theta == 180 || theta == -180) return {0, 0, 1, rho};
  const double t = theta * kPi / 180;
  if (rho == 0) return {std::tan(t - kPi / 2), 0, 0, 0};
  const double b = rho / std::cos(kPi / 2 - t);
  return {(std::sin(t) * rho - b) / (rho * std::cos(t)), b, 0, 0};
}

int FitLines(int n, const PointList& ptsH, const PointList& ptsV, _STRTLINE* lines, double* skew, bool aiqc) {
  if (!gpSinCos) return 0;
  static Peak peaks[kPeaks];
  int count = 0;
  if (!VoteAndPick(n, ptsH, ptsV, peaks, &count)) return 0;
  if (count == 0 || peaks[0].votes <= 9) {
    *skew = 0;
    return 0;
  }
  for (int i = 0; i < count; ++i)
    if (peaks[i].rho < 0) {
      peaks[i].rho = -peaks[i].rho;
      peaks[i].angle = peaks[i].angle == 0 ? 0 : peaks[i].angle - 1800;
    }
  const int T = static_cast<int>((aiqc ? 7.5 : 12.5) * gd1mm + 0.5);
  if (aiqc)
    for (int i = 0; i < count; ++i) {
      Peak& p = peaks[i];
      if (p.angle >= 896 && p.angle <= 899) {
        p.angle -= 1800;
        p.rho = -p.rho;
      } else if (p.angle >= -1799 && p.angle <= -1796) {
        p.angle += 1800;
        p.rho = -p.rho;
      }
    }
  Group g[kGroups];
  int dropped;
  int groups = GroupPeaks(peaks, count, peaks[0], T, g, &dropped, aiqc);
  if (groups == 1 && dropped > 0) {
    Group g2[kGroups];
    int dropped2;
    // The second pass starts from the remembered entry and walks the list
    // again from entry 1.
    int groups2 = GroupPeaks(peaks, count, peaks[dropped], T, g2, &dropped2, aiqc);
    if (groups2 > 1) {
      std::copy(g2, g2 + groups2, g);
      groups = groups2;
    }
  }
  double meanAngle[kGroups], meanRho[kGroups];
  for (int k = 0; k < groups; ++k) {
    meanAngle[k] = g[k].sumAngle / g[k].count;
    meanRho[k] = std::fabs(g[k].sumRho) / g[k].count;
  }
  bool eligible[kGroups];
  std::fill(eligible, eligible + kGroups, true);
  const double h0 = meanAngle[0], r0 = meanRho[0];
  if (aiqc) {
    int par[kGroups], np = 0, orth[kGroups], no = 0;
    for (int k = 1; k < groups; ++k) (IsOrthogonalTenths(std::fabs(meanAngle[k] - h0)) ? orth[no++] : par[np++]) = k;
    if (np >= 2) {
      int best = par[0];
      for (int i = 1; i < np; ++i)
        if (g[par[i]].support > g[best].support) best = par[i];
      for (int i = 0; i < np; ++i) eligible[par[i]] = par[i] == best;
    }
    if (no > 2) {
      std::stable_sort(orth, orth + no, [&](int x, int y) { return g[x].support > g[y].support; });
      for (int i = 2; i < no; ++i) eligible[orth[i]] = false;
    }
  }
  int chosen[4] = {0}, nLines = 1, nOrth = 0, nPar = 0;
  double firstOrthRho = 0;
  for (int k = 1; k < groups && nLines < 4; ++k) {
    if (!eligible[k]) continue;
    const double E = std::fabs(meanAngle[k] - h0);
    if (IsOrthogonalTenths(E)) {
      if (nOrth >= 2) continue;
      if (nOrth == 1 && !(std::fabs(meanRho[k] - firstOrthRho) > T)) continue;
      if (nOrth == 0) firstOrthRho = meanRho[k];
      ++nOrth;
    } else {
      if (nPar >= 1) continue;
      const bool opposite = (meanAngle[k] < 0) != (h0 < 0);
      const double dist = opposite ? meanRho[k] + r0 : std::fabs(meanRho[k] - r0);
      if (!(dist > T)) continue;
      ++nPar;
    }
    chosen[nLines++] = k;
  }
  double sum = 0;
  const bool diagonal = (h0 > -1400 && h0 <= -1300) || (h0 > -500 && h0 <= -400) || (h0 > 400 && h0 <= 500);
  for (int i = 0; i < nLines; ++i) {
    const double t = meanAngle[chosen[i]];
    double d;
    if (diagonal)
      d = t <= -900 ? -1800 - t : (t <= 0 ? -900 - t : -t);
    else
      d = t <= -1350 ? -1800 - t : (t <= -450 ? -900 - t : (t <= 450 ? -t : 900 - t));
    sum += d;
  }
  *skew = sum / nLines / 10;
  for (int i = 0; i < nLines; ++i) lines[i] = LineOf(meanAngle[chosen[i]], meanRho[chosen[i]]);
  return nLines;
}

}  // namespace

int GetSLs(int n, const PointList& ptsH, const PointList& ptsV, _STRTLINE* lines, double* skew) {
  return FitLines(n, ptsH, ptsV, lines, skew, false);
}

int GetSLsAIQC(int n, const PointList& ptsH, const PointList& ptsV, _STRTLINE* lines, double* skew) {
  return FitLines(n, ptsH, ptsV, lines, skew, true);
}

}  // namespace fsipcrop
