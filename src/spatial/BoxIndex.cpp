/*
 * Builds a static R-tree from the bottom up and searches it from the top down. The constructor
 * drops empty boxes, puts the rest in tile order, and groups each consecutive run into a node;
 * every level is then reordered and grouped again until a single root is left. Parents refer to
 * children by position, so a level must have its final order before the level above is built.
 * Queries descend from the root and skip every subtree whose box misses the query.
 */
#include "spatial/BoxIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace qvar {
namespace spatial {
namespace {

// Children per node.
constexpr std::size_t kNodeCapacity = 16;

// Each bound is halved before the addition, because the sum of two very large bounds could
// overflow to infinity.
double centreX(const Box& box) { return box.minX * 0.5 + box.maxX * 0.5; }
double centreY(const Box& box) { return box.minY * 0.5 + box.maxY * 0.5; }

// Starts from the inverted infinities of the empty box, which the first box replaces; a count of
// zero returns the empty box.
Box unionOf(const Box* boxes, std::size_t count) {
    Box extent = Box::empty();
    for (std::size_t k = 0; k < count; ++k) {
        extent.minX = std::min(extent.minX, boxes[k].minX);
        extent.minY = std::min(extent.minY, boxes[k].minY);
        extent.maxX = std::max(extent.maxX, boxes[k].maxX);
        extent.maxY = std::max(extent.maxY, boxes[k].maxY);
    }
    return extent;
}

// Sort-tile-recursive order of `items` (indices into `boxes`): sorted by the
// centres' x into slices of about sqrt(groups) groups each, every slice sorted
// by the centres' y. Ties are broken by index, so the order is the same on
// every run.
void tileOrder(std::vector<std::uint32_t>& items, const std::vector<Box>& boxes) {
    const std::size_t groups = (items.size() + kNodeCapacity - 1) / kNodeCapacity;
    const auto slices = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(groups))));
    // A slice is a whole number of full nodes, so no node straddles two slices. For 1000 items
    // there are 63 groups and 8 slices, giving 8 * 16 = 128 items per slice, with 104 in the last.
    const std::size_t perSlice = slices == 0 ? items.size() : ((groups + slices - 1) / slices) * kNodeCapacity;
    auto byX = [&boxes](std::uint32_t a, std::uint32_t b) {
        const double xa = centreX(boxes[a]);
        const double xb = centreX(boxes[b]);
        return xa < xb || (xa == xb && a < b);
    };
    auto byY = [&boxes](std::uint32_t a, std::uint32_t b) {
        const double ya = centreY(boxes[a]);
        const double yb = centreY(boxes[b]);
        return ya < yb || (ya == yb && a < b);
    };
    std::sort(items.begin(), items.end(), byX);
    for (std::size_t first = 0; first < items.size(); first += perSlice) {
        const std::size_t last = std::min(items.size(), first + perSlice);
        std::sort(items.begin() + static_cast<std::ptrdiff_t>(first),
                  items.begin() + static_cast<std::ptrdiff_t>(last), byY);
    }
}

}  // namespace

Box Box::empty() {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    return Box{kInfinity, kInfinity, -kInfinity, -kInfinity};
}

void Box::add(double x, double y) {
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
}

// Written as a negation because comparisons with a not-a-number bound are false, which makes such
// a box empty.
bool Box::isEmpty() const { return !(minX <= maxX && minY <= maxY); }

bool Box::meets(const Box& other) const {
    return minX <= other.maxX && other.minX <= maxX && minY <= other.maxY && other.minY <= maxY;
}

BoxIndex::BoxIndex(const std::vector<Box>& boxes) : size_(boxes.size()) {
    // Positions are stored in 32 bits, so this check must come before the narrowing casts below.
    if (boxes.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("too many boxes for one index");
    }
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        if (!boxes[k].isEmpty()) {
            entries_.push_back(static_cast<std::uint32_t>(k));
        }
    }
    // With no level built, extent() returns the empty box and query() finds nothing, while size_
    // still counts the boxes given.
    if (entries_.empty()) {
        return;
    }
    tileOrder(entries_, boxes);
    entryBoxes_.reserve(entries_.size());
    // entryBoxes_[k] is the box of entries_[k]; the two must stay in step because a leaf addresses
    // both with one position.
    for (const std::uint32_t entry : entries_) {
        entryBoxes_.push_back(boxes[entry]);
    }

    // The leaves, then each level above, until one node holds everything.
    std::vector<Box> childBoxes = entryBoxes_;
    // Each pass leaves about a sixteenth of the boxes: 1000 entries give 63 leaves, then 4 nodes,
    // then the root.
    for (;;) {
        std::vector<Node> level;
        level.reserve((childBoxes.size() + kNodeCapacity - 1) / kNodeCapacity);
        for (std::size_t first = 0; first < childBoxes.size(); first += kNodeCapacity) {
            const std::size_t count = std::min(kNodeCapacity, childBoxes.size() - first);
            level.push_back(Node{unionOf(childBoxes.data() + first, count), static_cast<std::uint32_t>(first),
                                 static_cast<std::uint32_t>(count)});
        }
        // Read before the move below, which leaves `level` without dependable content.
        const bool root = level.size() == 1;
        levels_.push_back(std::move(level));
        if (root) {
            break;
        }
        // The nodes of the new level, tiled in their turn. Their children
        // stay where they are; a node's position changes, so the level is
        // rewritten in the new order.
        std::vector<Node>& nodes = levels_.back();
        std::vector<Box> nodeBoxes;
        nodeBoxes.reserve(nodes.size());
        for (const Node& node : nodes) {
            nodeBoxes.push_back(node.box);
        }
        std::vector<std::uint32_t> order(nodes.size());
        std::iota(order.begin(), order.end(), 0u);
        tileOrder(order, nodeBoxes);
        std::vector<Node> reordered;
        reordered.reserve(nodes.size());
        for (const std::uint32_t k : order) {
            reordered.push_back(nodes[k]);
        }
        nodes = std::move(reordered);
        // The next level takes its `first` values from positions in this list, so it has to follow
        // the reordered nodes.
        childBoxes.clear();
        for (const Node& node : nodes) {
            childBoxes.push_back(node.box);
        }
    }
}

Box BoxIndex::extent() const {
    return levels_.empty() ? Box::empty() : levels_.back().front().box;
}

void BoxIndex::query(const Box& query, std::vector<std::size_t>& found) const {
    // Cleared before the early return, so that an empty index or query does not leave earlier
    // results behind.
    found.clear();
    if (levels_.empty() || query.isEmpty()) {
        return;
    }
    // Depth-first from the root: (level, node) pairs still to visit.
    struct Visit {
        std::size_t level;
        std::uint32_t node;
    };
    std::vector<Visit> pending{{levels_.size() - 1, 0}};
    while (!pending.empty()) {
        const Visit visit = pending.back();
        pending.pop_back();
        const Node& node = levels_[visit.level][visit.node];
        if (!node.box.meets(query)) {
            continue;
        }
        // At level 0, k is a position in entries_ and entryBoxes_; higher up it is a node number
        // in the level below.
        for (std::uint32_t k = node.first; k < node.first + node.count; ++k) {
            if (visit.level == 0) {
                if (entryBoxes_[k].meets(query)) {
                    found.push_back(entries_[k]);
                }
            } else {
                pending.push_back({visit.level - 1, k});
            }
        }
    }
    // The walk meets entries in tile order, so sorting restores the promised order. No entry
    // appears twice, since each node has one parent.
    std::sort(found.begin(), found.end());
}

}  // namespace spatial
}  // namespace qvar
