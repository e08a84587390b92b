// The fit sequence: the checks, the search and its restarts, the status,
// life expectancy and standard errors of one table, and the batches that
// fit many tables on the threads of a pool.
#include "fit.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "pool.h"

namespace qev {

namespace {

constexpr double no_value = std::numeric_limits<double>::quiet_NaN();
// Tables too few to start threads for.
constexpr long few_tables = 16;

void no_errors(qev_result *out) {
  out->se_a = out->se_b = out->se_c = out->se_e0_fit = no_value;
  out->cov_ab = out->cov_ac = out->cov_bc = no_value;
}

void unsearched(qev_result *out, qev_status st) {
  out->a = out->b = out->c = out->rmse = no_value;
  out->iterations = 0;
  out->status = st;
  out->e0_fit = out->e0_table = no_value;
  no_errors(out);
}

}  // namespace

vertex start_of(const double *start) {
  if (start == nullptr) return default_start;
  return {start[0], start[1], start[2], 0.0};
}

qev_status search_status(const context *ctx, int iterations) {
  if (ctx->n_data < min_records) return QEV_TOO_FEW_RECORDS;
  if (iterations == max_iterations) return QEV_NOT_CONVERGENT;
  // The spread 1 - best / worst is NaN when either is NaN (or both are
  // infinite), and the loop then ends without its test having passed.
  if (!std::isfinite(ctx->ivec[0].value) || std::isnan(ctx->ivec[3].value))
    return QEV_NO_FIT;
  return QEV_CONVERGED;
}

namespace {

// The checks of a fit, and whether it is searched (from rules.start, which
// it sets): a long table's refusal is not.
bool begin_fit(context *ctx, const fit_rules &rules, qev_result *out) {
  check_data(ctx, out);
  out->records = ctx->n_data;
  if (rules.refuse_age_again &&
      (out->checks & QEV_CHECK_BIT(QEV_CHECK_AGE_AGAIN))) {
    unsearched(out, QEV_REFUSED);
    return false;
  }
  ctx->_f_parms = rules.start;
  return true;
}

// The rest of a fit whose first search took `last` iterations: the
// restarts, the status, both life expectancies and the standard errors.
void finish_fit(context *ctx, const fit_rules &rules, int last,
                qev_result *out) {
  long total = last;
  // A restart searches again from the best vertex, with a fresh simplex.
  for (int k = 0; k < rules.restarts && last == max_iterations; ++k) {
    ctx->_f_parms = ctx->ivec[0];
    last = downhills(ctx);
    total += last;
  }
  const vertex best = ctx->ivec[0];
  out->a = best.a;
  out->b = best.b;
  out->c = best.c;
  out->rmse = best.value;
  out->iterations = total > INT_MAX ? INT_MAX : static_cast<int>(total);
  out->status = search_status(ctx, last);
  // Only a search that found a vertex has areas and standard errors.
  const bool found =
      out->status == QEV_CONVERGED || out->status == QEV_NOT_CONVERGENT;
  // e0_fit of a vertex the search was never steered to (too few records,
  // or no fit) would pass a start value off as a result.
  double grad[n_parms];
  out->e0_fit = rules.e0 && found ? e0_fit_grad(best, grad) : no_value;
  out->e0_table = rules.e0 ? e0_table(ctx, best, found) : no_value;
  if (rules.e0 && found)
    standard_errors(ctx, grad, out);
  else
    no_errors(out);
}

// Loads records age[i], value[i], i < n, into ctx; false, with the table
// refused unsearched, for more than max_data.
bool load_records(context *ctx, const int *age, const double *value, long n,
                  qev_result *out) {
  if (n > max_data) {
    out->checks = 0;
    for (int &r : out->check_record) r = -1;
    out->age_again_first = -1;
    out->records = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    unsearched(out, QEV_REFUSED);
    return false;
  }
  ctx->n_data = static_cast<int>(n);
  for (int i = 0; i < n; ++i) {
    ctx->age[i] = age[i];
    ctx->life[i] = value[i];
  }
  prepare_data(ctx);
  return true;
}

}  // namespace

void fit_data(context *ctx, const fit_rules &rules, qev_result *out) {
  if (begin_fit(ctx, rules, out)) finish_fit(ctx, rules, downhills(ctx), out);
}

void fit_records(context *ctx, const int *age, const double *value, long n,
                 const fit_rules &rules, qev_result *out) {
  if (load_records(ctx, age, value, n, out)) fit_data(ctx, rules, out);
}

void fit_tables(const table_source &src, const fit_rules &rules) {
  context ctx[2];
  search s[2];
  qev_result *out[2] = {};  // where the table each place holds goes
  // Puts the next table that is searched at all into place k; false when
  // none is left.
  auto take = [&](int k) {
    init_context(&ctx[k]);
    table_records t;
    while (src.next(src.arg, &t, &out[k])) {
      if (!load_records(&ctx[k], t.age, t.value, t.n, out[k]) ||
          !begin_fit(&ctx[k], rules, out[k]))
        continue;
      search_begin(&s[k], &ctx[k]);
      return true;
    }
    return false;
  };
  auto done = [&](int k) {
    finish_fit(&ctx[k], rules, s[k].count, out[k]);
    return take(k);
  };
  bool live[2] = {take(0), false};
  live[1] = take(1);
  while (live[0] && live[1]) {
    f_pair(&ctx[0], s[0].pts, s[0].n_pts, &ctx[1], s[1].pts, s[1].n_pts);
    for (int k = 0; k < 2; ++k)
      if (!search_step(&s[k])) live[k] = done(k);
  }
  // No table is left for the other place.
  for (int k = 0; k < 2; ++k) {
    while (live[k]) {
      f_many(&ctx[k], s[k].pts, s[k].n_pts);
      if (!search_step(&s[k])) live[k] = done(k);
    }
  }
}

namespace {

struct listed_tables {
  const table_records *t;
  qev_result *const *out;
  long n;
  long next;
};

bool next_listed(void *arg, table_records *t, qev_result **out) {
  auto *l = static_cast<listed_tables *>(arg);
  if (l->next == l->n) return false;
  *t = l->t[l->next];
  *out = l->out[l->next++];
  return true;
}

}  // namespace

void fit_tables(const table_records *t, qev_result *const *out, long n,
                const fit_rules &rules) {
  listed_tables l = {t, out, n, 0};
  fit_tables({next_listed, &l}, rules);
}

qev_options default_fit_options() {
  qev_options o;
  o.start[0] = default_start.a;
  o.start[1] = default_start.b;
  o.start[2] = default_start.c;
  o.restarts = 0;
  return o;
}

bool argument_ok(int which, double x) {
  const bool whole = x == std::floor(x);
  switch (which) {
    case QEV_ARG_START:
      return std::isfinite(x) != 0;
    case QEV_ARG_RADIX:
      return std::isfinite(x) && x > 0;
    case QEV_ARG_JOBS:
      return whole && x >= 0 && x <= QEV_MAX_JOBS;
    case QEV_ARG_RESTARTS:
      return whole && x >= 0 && x <= QEV_MAX_RESTARTS;
  }
  return 0;
}

fit_rules long_table_rules(vertex start, int restarts) {
  return {start, true, true, restarts};
}

// The rules of qev_options (nullptr: the defaults); false for a bad one.
bool rules_of(const qev_options *opt, bool long_table, fit_rules *rules) {
  qev_options o = default_fit_options();
  if (opt != nullptr) o = *opt;
  if (!argument_ok(QEV_ARG_RESTARTS, o.restarts)) return false;
  for (double x : o.start)
    if (!argument_ok(QEV_ARG_START, x)) return false;
  *rules = long_table ? long_table_rules(start_of(o.start), o.restarts)
                      : fit_rules{start_of(o.start), false, true, o.restarts};
  return true;
}

qev_options options_with_start(const double *start) {
  qev_options o = default_fit_options();
  if (start != nullptr)
    for (int k = 0; k < n_parms; ++k) o.start[k] = start[k];
  return o;
}

namespace {

// The tables of fit_batches, back to back in age and value, which the
// pool's threads take one at a time, each the next that no thread has:
// every thread keeps its two searches going to the end, and they end
// within a table of each other.
struct shared_tables {
  const int *age;
  const double *value;
  const long *offset;
  long n;
  qev_result *out;
  const fit_rules *rules;
  std::atomic<long> next;
};

bool next_shared(void *arg, table_records *t, qev_result **out) {
  auto *s = static_cast<shared_tables *>(arg);
  const long k = s->next.fetch_add(1, std::memory_order_relaxed);
  if (k >= s->n) return false;
  *t = {s->age + s->offset[k], s->value + s->offset[k],
        s->offset[k + 1] - s->offset[k]};
  *out = s->out + k;
  return true;
}

void fit_shared(void *arg) {
  auto *s = static_cast<shared_tables *>(arg);
  fit_tables({next_shared, s}, *s->rules);
}

}  // namespace

bool fit_batches(const int *age, const double *value, const long *offset,
                 long n_tables, const fit_rules &rules, int jobs,
                 qev_result *out) {
  shared_tables s = {age, value, offset, n_tables, out, &rules, {0}};
  if (jobs == 1 || n_tables <= few_tables) {
    fit_shared(&s);
    return true;
  }
  pool *p = pool_start(jobs);
  if (p == nullptr) return false;
  for (int k = 0; k < pool_size(p); ++k) pool_submit(p, fit_shared, &s);
  pool_stop(p);
  return true;
}

}  // namespace qev
