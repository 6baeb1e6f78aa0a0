// Four single-precision lanes for the sensors' ray fans.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <cmath>

namespace zelka {

// Four single-precision lanes and their masks: SSE registers, or four floats one by one with the
// same results (each operation is the same IEEE operation per lane; Min and Max pick as the SSE
// instructions do, the second operand when either is a NaN).
#if defined(__SSE2__)
struct TMask4 {
  // A comparison fills each lane with all ones or all zeros; Select relies on that to blend whole
  // lanes.
  __m128 V;
  friend TMask4 operator&(TMask4 a, TMask4 b) { return {_mm_and_ps(a.V, b.V)}; }
  // Lane i's answer in bit i.
  int Bits() const { return _mm_movemask_ps(V); }
};
struct TFloat4 {
  __m128 V;
  // Unaligned load: p needs four readable floats but no 16-byte alignment. Store likewise needs
  // only room for four.
  static TFloat4 Load(const float* p) { return {_mm_loadu_ps(p)}; }
  static TFloat4 All(float x) { return {_mm_set1_ps(x)}; }
  void Store(float* p) const { _mm_storeu_ps(p, V); }
  friend TFloat4 operator+(TFloat4 a, TFloat4 b) { return {_mm_add_ps(a.V, b.V)}; }
  friend TFloat4 operator-(TFloat4 a, TFloat4 b) { return {_mm_sub_ps(a.V, b.V)}; }
  friend TFloat4 operator*(TFloat4 a, TFloat4 b) { return {_mm_mul_ps(a.V, b.V)}; }
  friend TFloat4 operator/(TFloat4 a, TFloat4 b) { return {_mm_div_ps(a.V, b.V)}; }
  friend TFloat4 Min(TFloat4 a, TFloat4 b) { return {_mm_min_ps(a.V, b.V)}; }
  friend TFloat4 Max(TFloat4 a, TFloat4 b) { return {_mm_max_ps(a.V, b.V)}; }
  friend TFloat4 Sqrt(TFloat4 a) { return {_mm_sqrt_ps(a.V)}; }
  // -0.0f has only the sign bit set, so clearing that bit gives the absolute value, for NaNs and
  // -0 too.
  friend TFloat4 Abs(TFloat4 a) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.V)}; }
  friend TMask4 operator<(TFloat4 a, TFloat4 b) { return {_mm_cmplt_ps(a.V, b.V)}; }
  friend TMask4 operator<=(TFloat4 a, TFloat4 b) { return {_mm_cmple_ps(a.V, b.V)}; }
  // A bitwise blend without a branch: a and b are both worked out beforehand for all four lanes,
  // and an infinity or NaN in the lane not chosen leaves no trace.
  friend TFloat4 Select(TMask4 m, TFloat4 a, TFloat4 b) {
    return {_mm_or_ps(_mm_and_ps(m.V, a.V), _mm_andnot_ps(m.V, b.V))};
  }
  // The smallest and the largest lane (NaNs as Min and Max pass them on).
  float Least() const {
    // movehl brings lanes 2 and 3 down beside 0 and 1, so the low half of pairs holds min(V0, V2)
    // and min(V1, V3); the shuffle then brings the second to the front for the last comparison.
    // {4, 1, 3, 2} gives 3 and 1, then 1.
    const __m128 pairs = _mm_min_ps(V, _mm_movehl_ps(V, V));
    return _mm_cvtss_f32(_mm_min_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
  }
  float Greatest() const {
    const __m128 pairs = _mm_max_ps(V, _mm_movehl_ps(V, V));
    return _mm_cvtss_f32(_mm_max_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
  }
};
#else
struct TMask4 {
  bool V[4];
  friend TMask4 operator&(TMask4 a, TMask4 b) {
    return {a.V[0] && b.V[0], a.V[1] && b.V[1], a.V[2] && b.V[2], a.V[3] && b.V[3]};
  }
  // Shifts bind tighter than |, so lanes 0 and 2 true give 1 | 4 = 5, the number movemask would
  // give.
  int Bits() const { return int{V[0]} | int{V[1]} << 1 | int{V[2]} << 2 | int{V[3]} << 3; }
};
struct TFloat4 {
  float V[4];
  template <class F>
  static TFloat4 Each(F f) { return {f(0), f(1), f(2), f(3)}; }
  template <class F>
  static TMask4 Test(F f) { return {f(0), f(1), f(2), f(3)}; }
  static TFloat4 Load(const float* p) { return {p[0], p[1], p[2], p[3]}; }
  static TFloat4 All(float x) { return {x, x, x, x}; }
  void Store(float* p) const { std::copy(V, V + 4, p); }
  friend TFloat4 operator+(TFloat4 a, TFloat4 b) { return Each([&](int i) { return a.V[i] + b.V[i]; }); }
  friend TFloat4 operator-(TFloat4 a, TFloat4 b) { return Each([&](int i) { return a.V[i] - b.V[i]; }); }
  friend TFloat4 operator*(TFloat4 a, TFloat4 b) { return Each([&](int i) { return a.V[i] * b.V[i]; }); }
  friend TFloat4 operator/(TFloat4 a, TFloat4 b) { return Each([&](int i) { return a.V[i] / b.V[i]; }); }
  // The order of the operands matters: a comparison with a NaN is false, so b comes out, as it
  // does for +0 against -0. std::min would give a there and part from the SSE lanes.
  friend TFloat4 Min(TFloat4 a, TFloat4 b) { return Each([&](int i) { return a.V[i] < b.V[i] ? a.V[i] : b.V[i]; }); }
  friend TFloat4 Max(TFloat4 a, TFloat4 b) { return Each([&](int i) { return a.V[i] > b.V[i] ? a.V[i] : b.V[i]; }); }
  friend TFloat4 Sqrt(TFloat4 a) { return Each([&](int i) { return std::sqrt(a.V[i]); }); }
  friend TFloat4 Abs(TFloat4 a) { return Each([&](int i) { return std::fabs(a.V[i]); }); }
  friend TMask4 operator<(TFloat4 a, TFloat4 b) { return Test([&](int i) { return a.V[i] < b.V[i]; }); }
  friend TMask4 operator<=(TFloat4 a, TFloat4 b) { return Test([&](int i) { return a.V[i] <= b.V[i]; }); }
  friend TFloat4 Select(TMask4 m, TFloat4 a, TFloat4 b) {
    return Each([&](int i) { return m.V[i] ? a.V[i] : b.V[i]; });
  }
  float Least() const {
    // Lanes pair up as 0 with 2 and 1 with 3, as in the SSE version, because with a NaN the
    // pairing changes the answer: {1, 2, NaN, 3} gives NaN and 2, then 2, and the 1 is lost.
    const float low = V[0] < V[2] ? V[0] : V[2], high = V[1] < V[3] ? V[1] : V[3];
    return low < high ? low : high;
  }
  float Greatest() const {
    const float low = V[0] > V[2] ? V[0] : V[2], high = V[1] > V[3] ? V[1] : V[3];
    return low > high ? low : high;
  }
};
#endif

} // namespace zelka
