#include "sampleTree.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// Every rounding in a sum of eleven squared differences, and in the box bound,
// is a relative error of at most 2^-53 per operation, some 30 operations deep
// in all; shrinking the bound by 2^-40 covers that many times over. The
// absolute slack covers the squares that fall into the subnormal range.
constexpr double kBoundShrink = 1.0 - 0x1p-40;
constexpr double kBoundSlack = 1e-290;

// Nodes up to this size fit in a core's cache while their boxes are taken.
constexpr std::size_t kExactBoxLimit = 4096;

std::size_t treeDepthFor(std::size_t entries)
{
    std::size_t depth = 0;
    while ((entries >> depth) > SampleTree::kLeafSize)
        ++depth;
    return depth;
}

}  // namespace

bool SampleTree::suitsPixel(const double *pixel)
{
    for (std::size_t i = 0; i < kSamples; ++i)
        if (!(std::fabs(pixel[i]) <= kMaxMagnitude))
            return false;
    return true;
}

bool SampleTree::suits(const double *dictionary, std::size_t entries)
{
    if (entries == 0 || entries >= (std::size_t(1) << 31))
        return false;
    for (std::size_t e = 0; e < entries; ++e)
        if (!suitsPixel(dictionary + e * kEntrySize))
            return false;
    return true;
}

SampleTree::SampleTree(const double *dictionary, std::size_t entries, unsigned threads)
    : points_(entries)
{
    // Halving the ranges reaches leaf size within treeDepthFor levels; a heap of
    // two more levels holds every node. Only the nodes in use are written.
    nodeCount_ = (std::size_t(2) << (treeDepthFor(entries) + 1)) - 1;
    nodes_.reset(new Node[nodeCount_]);
    threads = std::max(1u, threads);
    const auto copy = [&](std::size_t from, std::size_t to) {
        for (std::size_t e = from; e < to; ++e) {
            for (std::size_t i = 0; i < kSamples; ++i)
                points_[e].x[i] = dictionary[e * kEntrySize + i];
            points_[e].entry = std::uint32_t(e);
        }
    };
    std::vector<std::thread> copiers;
    for (unsigned t = 1; t < threads; ++t)
        copiers.emplace_back(copy, entries * t / threads, entries * (t + 1) / threads);
    copy(0, entries / threads);
    for (std::thread &t : copiers)
        t.join();

    Node &root = nodes_[0];
    tightBox(root, 0, std::uint32_t(entries));
    build(0, 0, std::uint32_t(entries), threads);
}

void SampleTree::tightBox(Node &node, std::uint32_t begin, std::uint32_t end) const
{
    for (std::size_t i = 0; i < kSamples; ++i) {
        node.low[i] = points_[begin].x[i];
        node.high[i] = node.low[i];
    }
    for (std::uint32_t k = begin + 1; k < end; ++k) {
        const double *x = points_[k].x;
        for (std::size_t i = 0; i < kSamples; ++i) {
            node.low[i] = std::min(node.low[i], x[i]);
            node.high[i] = std::max(node.high[i], x[i]);
        }
    }
}

// The node's box is set when build is called. Children of a large node take
// its box cut at the median (scanning a large range for its exact box costs
// more than the looser bound loses); smaller ones, which sit in the cache,
// get their exact boxes.
void SampleTree::build(std::size_t index, std::uint32_t begin, std::uint32_t end, unsigned threads)
{
    Node &node = nodes_[index];
    node.begin = begin;
    node.end = end;
    node.leaf = true;
    if (end - begin <= kLeafSize)
        return;

    std::size_t axis = 0;
    for (std::size_t i = 1; i < kSamples; ++i)
        if (node.high[i] - node.low[i] > node.high[axis] - node.low[axis])
            axis = i;
    if (!(node.high[axis] > node.low[axis]))
        return;  // all points equal: one leaf holds them all
    node.leaf = false;

    const std::uint32_t middle = begin + (end - begin) / 2;
    std::nth_element(points_.begin() + begin, points_.begin() + middle, points_.begin() + end,
                     [axis](const Point &a, const Point &b) { return a.x[axis] < b.x[axis]; });
    const double median = points_[middle].x[axis];
    Node &left = nodes_[2 * index + 1];
    Node &right = nodes_[2 * index + 2];
    if (end - begin <= kExactBoxLimit) {
        tightBox(left, begin, middle);
        tightBox(right, middle, end);
    } else {
        left = node;
        right = node;
        left.high[axis] = median;
        right.low[axis] = median;
    }
    if (threads > 1) {
        std::thread other([&] { build(2 * index + 1, begin, middle, threads / 2); });
        build(2 * index + 2, middle, end, threads - threads / 2);
        other.join();
    } else {
        build(2 * index + 1, begin, middle, 1);
        build(2 * index + 2, middle, end, 1);
    }
}

double SampleTree::boxBound(const Node &node, const double *pixel) const
{
    double bound = 0.0;
    for (std::size_t i = 0; i < kSamples; ++i) {
        double gap = 0.0;
        if (pixel[i] < node.low[i])
            gap = node.low[i] - pixel[i];
        else if (pixel[i] > node.high[i])
            gap = pixel[i] - node.high[i];
        bound += gap * gap;
    }
    return bound;
}

MatchCandidate SampleTree::nearest(const double *pixel, std::size_t *examined) const
{
    MatchCandidate best;
    std::size_t count = 0;
    // Depth first, the nearer child first; a node's bound is taken again when
    // it is popped, against the best found by then.
    struct Pending {
        std::size_t node;
        double bound;
    };
    Pending stack[2 * 64];
    std::size_t top = 0;
    stack[top++] = {0, boxBound(nodes_[0], pixel)};
    while (top > 0) {
        const Pending pending = stack[--top];
        if (best.found && pending.bound * kBoundShrink > best.sum + kBoundSlack)
            continue;
        const Node &node = nodes_[pending.node];
        if (node.leaf) {
            for (std::uint32_t k = node.begin; k < node.end; ++k) {
                const double *x = points_[k].x;
                double sum = 0.0;
                std::size_t i = 0;
                for (; i < kSamples; ++i) {
                    const double d = x[i] - pixel[i];
                    sum += d * d;
                    if (sum > best.sum)
                        break;
                }
                ++count;
                if (i == kSamples)
                    best.offer(sum, points_[k].entry);
            }
            continue;
        }
        const std::size_t left = 2 * pending.node + 1;
        const std::size_t right = left + 1;
        const double leftBound = boxBound(nodes_[left], pixel);
        const double rightBound = boxBound(nodes_[right], pixel);
        if (leftBound <= rightBound) {
            stack[top++] = {right, rightBound};
            stack[top++] = {left, leftBound};
        } else {
            stack[top++] = {left, leftBound};
            stack[top++] = {right, rightBound};
        }
    }
    if (examined)
        *examined = count;
    return best;
}
