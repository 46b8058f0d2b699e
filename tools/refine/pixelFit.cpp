#include "refine/pixelFit.h"

#include "match/fittedMatch.h"

#include <algorithm>
#include <ceres/ceres.h>
#include <cmath>
#include <vector>

namespace {

constexpr MapId kShape[kShapeParameters] = {T1Map, T2Map, RozptylMap, OffresonanceMap};

// A parameter within this share of its range of a bound is at the bound.
constexpr double kAtBound = 1e-9;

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

// Fixes the parameters of block that the dictionary holds one value of, and
// bounds the others.
void constrain(ceres::Problem &problem, double *block, const MapId *parameters, int count,
               const ParameterBounds &bounds)
{
    std::vector<int> fixed;
    for (int p = 0; p < count; ++p) {
        if (bounds.single(parameters[p])) {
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

    double shape[kShapeParameters];
    for (std::size_t p = 0; p < kShapeParameters; ++p)
        shape[p] = bounds.clamp(kShape[p], matched[kShape[p]]);
    double m0 = bounds.clamp(M0Map, matched.m0);
    // Nothing to fit to samples that are not all numbers (the solver would
    // only say so on standard error), nor from a start the model does not cover.
    if (!std::all_of(samples, samples + kSamples, [](double x) { return std::isfinite(x); })
        || !modelled(shape))
        return kept;

    ceres::Problem::Options problemOptions;
    problemOptions.cost_function_ownership = ceres::TAKE_OWNERSHIP;
    problemOptions.manifold_ownership = ceres::TAKE_OWNERSHIP;
    ceres::Problem problem(problemOptions);
    if (settings.fitM0) {
        problem.AddResidualBlock(new ProjectedMisfit(model, samples), nullptr, shape);
    } else {
        problem.AddResidualBlock(new ScaledMisfit(model, samples), nullptr, shape, &m0);
        constrain(problem, &m0, &kMapIds[M0Map], 1, bounds);
    }
    constrain(problem, shape, kShape, int(kShapeParameters), bounds);

    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    options.max_num_iterations = 200;
    options.function_tolerance = 1e-10;
    options.gradient_tolerance = 1e-14;
    options.parameter_tolerance = 1e-10;
    options.num_threads = 1;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);

    Tissue refined = tissueOf(shape, m0);
    if (settings.fitM0)
        refined.m0 = projectedM0(samples, model.values(refined));
    const double misfit = misfitOf(model, samples, refined, settings.fitM0);
    if (summary.termination_type != ceres::CONVERGENCE || !std::isfinite(misfit) || misfit > kept.misfit)
        return kept;

    PixelFit fit;
    fit.tissue = refined;
    fit.misfit = misfit;
    fit.iterations = int(summary.iterations.size());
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
