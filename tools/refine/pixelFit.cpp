// SPDX-License-Identifier: MPL-2.0
#include "refine/pixelFit.h"

#include "match/fittedMatch.h"

#include <algorithm>
#include <array>
#include <ceres/ceres.h>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr MapId kShape[kShapeParameters] = {T1Map, T2Map, RozptylMap, OffresonanceMap};

// A parameter within this share of its range of a bound is at the bound.
constexpr double kAtBound = 1e-9;
// Solves before the set of parameters held at a bound settles; beyond, the
// pixel keeps its match.
constexpr int kMostRounds = 8;

Tissue tissueOf(const double *shape, double m0)
{
    Tissue t;
    for (std::size_t p = 0; p < kShapeParameters; ++p)
        t[kShape[p]] = shape[p];
    t.m0 = m0;
    return t;
}

// The closed-form M0 of the matcher (fittedMatch.h) for samples x and curve s.
double projectedM0(const double *x, const Curve &s)
{
    return fittedScale(inOrderDot(x, s.data()), sampleEnergy(s.data()));
}

// Whether the simulator would model the tissue: T2 below T1, both positive.
bool modelled(const double *shape) { return shape[0] > 0.0 && shape[1] > 0.0 && shape[1] < shape[0]; }

// The residuals x - M0 s with M0 in closed form, over the four shape parameters.
class ProjectedMisfit : public ceres::SizedCostFunction<int(kSamples), int(kShapeParameters)> {
public:
    ProjectedMisfit(const CurveModel &model, const double *samples) : model_(model), x_(samples) {}

    bool Evaluate(double const *const *parameters, double *residuals, double **jacobians) const override
    {
        const double *shape = parameters[0];
        if (!modelled(shape))
            return false;
        const Tissue tissue = tissueOf(shape, 1.0);
        CurveJacobian ds{};
        const bool derivatives = jacobians && jacobians[0];
        const Curve s = derivatives ? model_.withJacobian(tissue, ds) : model_.values(tissue);
        const double ss = sampleEnergy(s.data()), xs = inOrderDot(x_, s.data());
        const double m = fittedScale(xs, ss);
        for (std::size_t i = 0; i < kSamples; ++i)
            residuals[i] = x_[i] - m * s[i];
        if (!derivatives)
            return std::isfinite(m);
        // d m / d p = (x.ds_p) / ss - xs 2 (s.ds_p) / ss^2 while m > 0; 0 where it is held at 0.
        double dm[kShapeParameters] = {};
        if (m > 0.0)
            for (std::size_t p = 0; p < kShapeParameters; ++p) {
                double xd = 0.0, sd = 0.0;
                for (std::size_t i = 0; i < kSamples; ++i) {
                    xd += x_[i] * ds[i][p];
                    sd += s[i] * ds[i][p];
                }
                dm[p] = xd / ss - 2.0 * xs * sd / (ss * ss);
            }
        for (std::size_t i = 0; i < kSamples; ++i)
            for (std::size_t p = 0; p < kShapeParameters; ++p)
                jacobians[0][i * kShapeParameters + p] = -(dm[p] * s[i] + m * ds[i][p]);
        return std::isfinite(m);
    }

private:
    const CurveModel &model_;
    const double *x_;
};

// The residuals x - M0 s over the four shape parameters and M0.
class ScaledMisfit : public ceres::SizedCostFunction<int(kSamples), int(kShapeParameters), 1> {
public:
    ScaledMisfit(const CurveModel &model, const double *samples) : model_(model), x_(samples) {}

    bool Evaluate(double const *const *parameters, double *residuals, double **jacobians) const override
    {
        const double *shape = parameters[0];
        const double m0 = parameters[1][0];
        if (!modelled(shape))
            return false;
        const Tissue tissue = tissueOf(shape, 1.0);
        CurveJacobian ds{};
        const bool derivatives = jacobians && (jacobians[0] || jacobians[1]);
        const Curve s = derivatives ? model_.withJacobian(tissue, ds) : model_.values(tissue);
        for (std::size_t i = 0; i < kSamples; ++i)
            residuals[i] = x_[i] - m0 * s[i];
        if (jacobians && jacobians[0])
            for (std::size_t i = 0; i < kSamples; ++i)
                for (std::size_t p = 0; p < kShapeParameters; ++p)
                    jacobians[0][i * kShapeParameters + p] = -m0 * ds[i][p];
        if (jacobians && jacobians[1])
            for (std::size_t i = 0; i < kSamples; ++i)
                jacobians[1][i] = -s[i];
        return true;
    }

private:
    const CurveModel &model_;
    const double *x_;
};

bool atBound(const ParameterBounds &bounds, MapId p, double value)
{
    if (bounds.single(p))
        return false;
    const double margin = kAtBound * (bounds.upper[p] - bounds.lower[p]);
    return value <= bounds.lower[p] + margin || value >= bounds.upper[p] - margin;
}

// The fit's parameters in one place: the four of the curve's shape, then M0
// (a parameter only when it is not in closed form), by MapId.
struct FitPoint {
    double shape[kShapeParameters];
    double m0 = 1.0;

    double &operator[](MapId p) { return p == M0Map ? m0 : shape[p]; }
};

// Which parameters the solver leaves where they are: those the dictionary
// holds one value of, and those at a bound the fit pushed against (the
// active set). Ceres keeps a step within the bounds by projecting it, which
// crawls in ever shorter steps once the best point lies on a bound; held
// there instead, the parameter leaves the search, and it is let go again
// when the misfit would fall by moving it inwards.
using HeldSet = std::array<bool, kMapCount>;

// Holds the parameters of block that held says, and bounds the others.
void constrain(ceres::Problem &problem, double *block, const MapId *parameters, int count,
               const ParameterBounds &bounds, const HeldSet &held)
{
    std::vector<int> fixed;
    for (int p = 0; p < count; ++p) {
        if (held[parameters[p]]) {
            fixed.push_back(p);
            continue;
        }
        problem.SetParameterLowerBound(block, p, bounds.lower[parameters[p]]);
        problem.SetParameterUpperBound(block, p, bounds.upper[parameters[p]]);
    }
    if (int(fixed.size()) == count)
        problem.SetParameterBlockConstant(block);
    else if (!fixed.empty())
        problem.SetManifold(block, new ceres::SubsetManifold(count, fixed));
}

// Ends a solve once a step has taken a free parameter onto a bound, so that
// it can be held there.
class BoundWatch : public ceres::IterationCallback {
public:
    BoundWatch(FitPoint &point, const ParameterBounds &bounds, const HeldSet &held, bool fitM0)
        : point_(point), bounds_(bounds), held_(held), fitM0_(fitM0)
    {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary &summary) override
    {
        if (summary.iteration == 0 || !summary.step_is_successful)
            return ceres::SOLVER_CONTINUE;
        for (MapId p : kMapIds)
            if (!held_[p] && (p != M0Map || !fitM0_) && atBound(bounds_, p, point_[p])) {
                touched = true;
                return ceres::SOLVER_TERMINATE_SUCCESSFULLY;
            }
        return ceres::SOLVER_CONTINUE;
    }
    bool touched = false;

private:
    FitPoint &point_;
    const ParameterBounds &bounds_;
    const HeldSet &held_;
    bool fitM0_;
};

// The gradient of the misfit by every parameter at point (M0's 0 when it is in closed form).
std::array<double, kMapCount> gradientAt(const ceres::CostFunction &cost, FitPoint &point, bool fitM0)
{
    double residuals[kSamples];
    double byShape[kSamples * kShapeParameters], byM0[kSamples];
    double *jacobians[2] = {byShape, byM0};
    const double *parameters[2] = {point.shape, &point.m0};
    std::array<double, kMapCount> g{};
    if (!cost.Evaluate(parameters, residuals, jacobians))
        return g;
    for (std::size_t i = 0; i < kSamples; ++i) {
        for (std::size_t p = 0; p < kShapeParameters; ++p)
            g[kShape[p]] += 2.0 * residuals[i] * byShape[i * kShapeParameters + p];
        if (!fitM0)
            g[M0Map] += 2.0 * residuals[i] * byM0[i];
    }
    return g;
}

}  // namespace

double misfitOf(const CurveModel &model, const double *samples, const Tissue &tissue, bool fitM0)
{
    const Curve s = model.values(tissue);
    const double m = fitM0 ? projectedM0(samples, s) : tissue.m0;
    double sum = 0.0;
    for (std::size_t i = 0; i < kSamples; ++i)
        sum += (samples[i] - m * s[i]) * (samples[i] - m * s[i]);
    return sum;
}

PixelFit refinePixel(const CurveModel &model, const double *samples, const Tissue &matched,
                     const FitSettings &settings)
{
    const ParameterBounds &bounds = settings.bounds;
    PixelFit kept;
    kept.tissue = matched;
    kept.misfit = misfitOf(model, samples, matched, settings.fitM0);

    FitPoint point;
    for (std::size_t p = 0; p < kShapeParameters; ++p)
        point.shape[p] = bounds.clamp(kShape[p], matched[kShape[p]]);
    point.m0 = bounds.clamp(M0Map, matched.m0);
    // Nothing to fit to samples that are not all numbers (the solver would
    // only say so on standard error) or all zero (a pixel outside the
    // import's mask), nor from a start the model does not cover.
    if (!std::all_of(samples, samples + kSamples, [](double x) { return std::isfinite(x); })
        || zeroSamples(samples) || !modelled(point.shape))
        return kept;

    std::unique_ptr<ceres::CostFunction> cost;
    if (settings.fitM0)
        cost = std::make_unique<ProjectedMisfit>(model, samples);
    else
        cost = std::make_unique<ScaledMisfit>(model, samples);
    HeldSet held{};
    for (MapId p : kMapIds)
        held[p] = bounds.single(p) || (p == M0Map && settings.fitM0) || atBound(bounds, p, point[p]);

    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    options.max_num_iterations = 200;
    options.function_tolerance = 1e-7;
    options.gradient_tolerance = 1e-14;
    options.parameter_tolerance = 1e-10;
    options.num_threads = 1;
    options.update_state_every_iteration = true;
    bool converged = false;
    int iterations = 0;
    for (int round = 0; round < kMostRounds && !converged; ++round) {
        ceres::Problem::Options problemOptions;
        problemOptions.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
        problemOptions.manifold_ownership = ceres::TAKE_OWNERSHIP;
        ceres::Problem problem(problemOptions);
        if (settings.fitM0) {
            problem.AddResidualBlock(cost.get(), nullptr, point.shape);
        } else {
            problem.AddResidualBlock(cost.get(), nullptr, point.shape, &point.m0);
            constrain(problem, &point.m0, &kMapIds[M0Map], 1, bounds, held);
        }
        constrain(problem, point.shape, kShape, int(kShapeParameters), bounds, held);
        BoundWatch watch(point, bounds, held, settings.fitM0);
        options.callbacks = {&watch};
        ceres::Solver::Summary summary;
        ceres::Solve(options, &problem, &summary);
        iterations += int(summary.iterations.size());
        if (watch.touched) {
            // Hold what the step took onto a bound, exactly there, and go on.
            for (MapId p : kMapIds)
                if (!held[p] && (p != M0Map || !settings.fitM0) && atBound(bounds, p, point[p])) {
                    held[p] = true;
                    point[p] = point[p] - bounds.lower[p] < bounds.upper[p] - point[p] ? bounds.lower[p]
                                                                                       : bounds.upper[p];
                }
            continue;
        }
        if (summary.termination_type != ceres::CONVERGENCE)
            return kept;
        // Let go of a held parameter that the misfit would pull inwards.
        converged = true;
        const std::array<double, kMapCount> g = gradientAt(*cost, point, settings.fitM0);
        for (MapId p : kMapIds) {
            if (!held[p] || bounds.single(p) || (p == M0Map && settings.fitM0))
                continue;
            const bool atLower = point[p] - bounds.lower[p] < bounds.upper[p] - point[p];
            if (atLower ? g[p] < 0.0 : g[p] > 0.0) {
                held[p] = false;
                converged = false;
            }
        }
    }
    if (!converged)
        return kept;
    const double *shape = point.shape;
    const double m0 = point.m0;

    Tissue refined = tissueOf(shape, m0);
    if (settings.fitM0)
        refined.m0 = projectedM0(samples, model.values(refined));
    const double misfit = misfitOf(model, samples, refined, settings.fitM0);
    if (!std::isfinite(misfit) || misfit > kept.misfit)
        return kept;

    PixelFit fit;
    fit.tissue = refined;
    fit.misfit = misfit;
    fit.iterations = iterations;
    fit.status = FitStatus::Converged;
    for (std::size_t p = 0; p < kShapeParameters; ++p)
        if (atBound(bounds, kShape[p], shape[p]))
            fit.status = FitStatus::BoundReached;
    if (!settings.fitM0 && atBound(bounds, M0Map, m0))
        fit.status = FitStatus::BoundReached;
    // T2 held below T1.
    if (shape[0] - shape[1] <= kAtBound * shape[0])
        fit.status = FitStatus::BoundReached;
    return fit;
}
