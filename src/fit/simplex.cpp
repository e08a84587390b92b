// Downhill simplex minimiser of the error measure f over (a, b, c).
//
// After J. A. Nelder and R. Mead, "A simplex method for function
// minimization", Computer Journal 7 (1965) 308-313, with reflection
// coefficient 1, expansion 2, contraction 1/2 and shrink 1/2.  This variant
// departs from the textbook form on purpose, and the results depend on it:
//   - the centroid of the three best vertices is scored too, and the search
//     stops after an iteration whose reflected point scores within the
//     tolerance of the centroid (a stall);
//   - an expanded point replaces the worst vertex unconditionally; it is not
//     compared with the reflected point it was grown from;
//   - expansion and contraction start from whatever the worst slot holds
//     after the reflection step (the reflected point if it was taken);
//   - it shrinks whenever the worst vertex is still worse than the second
//     worst after the contraction step, whether or not the contraction was
//     taken.
// NaN errors are not rejected: they lose every comparison, so a NaN vertex
// never moves in sort and never replaces the worst slot.
#include <cmath>

#include "fit.h"

namespace qev {

namespace {

constexpr double initial_step = 10.0;  // additive, the same for every parameter
constexpr double tolerance = 1e-15;
constexpr double centroid_divisor = 3.0;

void swap_vertices(vertex *p, vertex *q) {
  const vertex t = *p;
  *p = *q;
  *q = t;
}

// Each parameter of the three best vertices is divided before summing, and
// the sum starts from 0.0 (which also turns a -0.0 centroid into +0.0).
vertex centroid(const vertex *ivec) {
  vertex m = {};
  for (int k = 0; k < 3; ++k) {
    m.a = m.a + ivec[k].a / centroid_divisor;
    m.b = m.b + ivec[k].b / centroid_divisor;
    m.c = m.c + ivec[k].c / centroid_divisor;
  }
  return m;
}

// The moves of the simplex, which the loop and the steps share.
// 2 centroid - worst.
vertex reflected(const vertex &cen, const vertex &worst) {
  return {2.0 * cen.a - worst.a, 2.0 * cen.b - worst.b, 2.0 * cen.c - worst.c,
          0.0};
}

// 2 worst - centroid, in the worst slot, whose value it keeps until scored.
void expand(vertex *worst, const vertex &cen) {
  worst->a = 2.0 * worst->a - cen.a;
  worst->b = 2.0 * worst->b - cen.b;
  worst->c = 2.0 * worst->c - cen.c;
}

// Halfway between the worst slot and the centroid.
vertex contracted(const vertex &worst, const vertex &cen) {
  return {0.5 * (worst.a + cen.a), 0.5 * (worst.b + cen.b),
          0.5 * (worst.c + cen.c), 0.0};
}

// Every vertex but the best halfway towards it.
void shrink(vertex *ivec) {
  for (int k = 1; k < 4; ++k) {
    ivec[k].a = 0.5 * (ivec[0].a + ivec[k].a);
    ivec[k].b = 0.5 * (ivec[0].b + ivec[k].b);
    ivec[k].c = 0.5 * (ivec[0].c + ivec[k].c);
  }
}

// The start in every slot, and parameter k of slot k moved by the step.
void build_simplex(context *ctx) {
  vertex *const ivec = ctx->ivec;
  const vertex &start = ctx->_f_parms;
  for (int k = 0; k < 4; ++k) ivec[k] = {start.a, start.b, start.c, 0.0};
  ivec[1].a += initial_step;
  ivec[2].b += initial_step;
  ivec[3].c += initial_step;
}

// 1 - best / worst, or 0 where the best error is 0.  NaN when either is.
double spread_of(const vertex *ivec) {
  return ivec[0].value == 0 ? 0 : 1 - ivec[0].value / ivec[3].value;
}

}  // namespace

// Exchange sort: ties never exchange, and every comparison with NaN is false,
// so a NaN value stays where it is and the sort is not stable.
void sort(vertex *s) {
  for (int i = 0; i < 3; ++i) {
    for (int j = i; j < 4; ++j) {
      if (s[j].value < s[i].value) swap_vertices(&s[i], &s[j]);
    }
  }
}

// The search as steps: each step takes the errors of the points it asked
// for (search::pts) and goes on to the next points it needs, so that the
// steps of two searches can share their passes over the records.  The
// decisions, and the values they go by, are those of the loop as written:
//   build the simplex; while count < limit and spread > tolerance:
//     spread from best and worst, stop if within tolerance;
//     score the centroid and the reflected point; take the reflected one
//     if it beats the worst; expand, or contract (and maybe shrink);
//     sort; count.
namespace {

enum phase {
  score_first3,
  score_fourth,
  score_reflection,
  score_expansion,
  score_contraction,
  score_shrink
};

// The loop's test and the start of an iteration: false when the search
// ends here.
bool iterate(search *s) {
  const vertex *ivec = s->ctx->ivec;
  if (!(s->count < max_iterations && s->spread > tolerance)) return false;
  // A NaN spread does not stop the search here, but fails the loop test
  // after the iteration.
  s->spread = spread_of(ivec);
  if (s->spread <= tolerance) return false;
  // The centroid and the reflected point (2 centroid - worst) are scored
  // in one pass: neither depends on the other's value.
  const vertex m = centroid(ivec);
  s->pts[0] = m;
  s->pts[1] = reflected(m, ivec[3]);
  s->n_pts = 2;
  s->phase = score_reflection;
  return true;
}

bool end_iteration(search *s) {
  sort(s->ctx->ivec);
  ++s->count;
  return iterate(s);
}

}  // namespace

void search_begin(search *s, context *ctx) {
  vertex *const ivec = ctx->ivec;
  build_simplex(ctx);
  s->ctx = ctx;
  for (int k = 0; k < 3; ++k) s->pts[k] = ivec[k];
  s->n_pts = 3;
  s->phase = score_first3;
  s->count = 0;
  s->spread = 1.0;
}

bool search_step(search *s) {
  vertex *const ivec = s->ctx->ivec;
  switch (s->phase) {
    case score_first3:
      for (int k = 0; k < 3; ++k) ivec[k].value = s->pts[k].value;
      s->pts[0] = ivec[3];
      s->n_pts = 1;
      s->phase = score_fourth;
      return true;
    case score_fourth:
      ivec[3].value = s->pts[0].value;
      sort(ivec);
      return iterate(s);
    case score_reflection: {
      const vertex cen = s->pts[0];
      const vertex ref = s->pts[1];
      if (std::fabs(ref.value - cen.value) < tolerance) s->spread = 0;  // stall
      if (ref.value < ivec[3].value) ivec[3] = ref;
      vertex &worst = ivec[3];
      if (worst.value <= ivec[0].value) {
        // Expansion: 2 worst - centroid, kept whatever it scores.
        expand(&worst, cen);
        s->pts[0] = worst;
        s->n_pts = 1;
        s->phase = score_expansion;
        return true;
      }
      if (worst.value > ivec[2].value) {
        // Contraction: halfway between the worst slot and the centroid.
        s->pts[0] = contracted(worst, cen);
        s->n_pts = 1;
        s->phase = score_contraction;
        return true;
      }
      return end_iteration(s);
    }
    case score_expansion:
      ivec[3].value = s->pts[0].value;
      return end_iteration(s);
    case score_contraction: {
      vertex &worst = ivec[3];
      if (s->pts[0].value < worst.value) worst = s->pts[0];
      if (ivec[2].value < worst.value) {
        // Shrink towards the best vertex.  The best is scored again too,
        // which gives the value it already holds, bit for bit, so only the
        // three that moved are scored, in one pass.
        shrink(ivec);
        for (int k = 1; k < 4; ++k) s->pts[k - 1] = ivec[k];
        s->n_pts = 3;
        s->phase = score_shrink;
        return true;
      }
      return end_iteration(s);
    }
    case score_shrink:
      for (int k = 1; k < 4; ++k) ivec[k].value = s->pts[k - 1].value;
      return end_iteration(s);
  }
  return false;
}

// One search alone: the loop as written, which the steps above follow
// decision for decision (the tests hold each table's fit side by side to
// its fit alone); as one loop it spends nothing on steps, which the worst
// case, a search that runs to the limit, would feel.
int downhills(context *ctx) {
  vertex *const ivec = ctx->ivec;
  build_simplex(ctx);
  f_many(ctx, ivec, 3);
  f_many(ctx, ivec + 3, 1);
  sort(ivec);

  int count = 0;
  double spread = 1.0;
  // A NaN spread does not stop the search at the check below, but fails the
  // loop test after the iteration.
  while (count < max_iterations && spread > tolerance) {
    spread = spread_of(ivec);
    if (spread <= tolerance) return count;

    // The centroid and the reflected point (2 centroid - worst) are scored
    // in one pass: neither depends on the other's value.
    vertex pts[2];
    pts[0] = centroid(ivec);
    pts[1] = reflected(pts[0], ivec[3]);
    f_many(ctx, pts, 2);
    const vertex cen = pts[0];
    const vertex ref = pts[1];
    if (std::fabs(ref.value - cen.value) < tolerance) spread = 0;  // stall

    if (ref.value < ivec[3].value) ivec[3] = ref;

    vertex &worst = ivec[3];
    if (worst.value <= ivec[0].value) {
      // Expansion: 2 worst - centroid, kept whatever it scores.
      expand(&worst, cen);
      worst.value = f(ctx, worst);
    } else if (worst.value > ivec[2].value) {
      // Contraction: halfway between the worst slot and the centroid.
      vertex con = contracted(worst, cen);
      con.value = f(ctx, con);
      if (con.value < worst.value) worst = con;
      if (ivec[2].value < worst.value) {
        // Shrink towards the best vertex.  The best is scored again too,
        // which gives the value it already holds, bit for bit, so only the
        // three that moved are scored, in one pass.
        shrink(ivec);
        f_many(ctx, ivec + 1, 3);
      }
    }
    sort(ivec);
    ++count;
  }
  return count;
}

}  // namespace qev
