#pragma once

// A packed R-tree of axis-aligned bounding boxes: which of many boxes (the
// extents of a dataset's lines, of its zone polygons) meet a query box, in
// time that grows with the answer rather than with the number of boxes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvar {
namespace spatial {

/// The box [minX, maxX] x [minY, maxY], in the dataset's coordinates (x
/// longitude, y latitude, in degrees for a geographic dataset). A box whose
/// minimum lies above its maximum, or with a not-a-number bound, is empty.
struct Box {
    double minX;
    double minY;
    double maxX;
    double maxY;

    /// The empty box, which grows into the extent of the points added to it.
    static Box empty();
    /// Grows the box to contain (x, y).
    void add(double x, double y);
    bool isEmpty() const;
    /// Whether the two closed boxes share a point.
    bool meets(const Box& other) const;
};

/// Built once over a list of boxes (entry i standing for boxes[i]) and then
/// only read, from any number of threads. Sort-tile-recursive packing: the
/// boxes are sorted into slices by x and within each slice by y, sixteen to a
/// leaf, and the leaves are packed the same way into the levels above.
class BoxIndex {
public:
    /// An index of no box.
    BoxIndex() = default;
    /// The index of `boxes`; empty boxes are never found.
    explicit BoxIndex(const std::vector<Box>& boxes);

    /// Number of boxes the index was built over, empty ones included.
    std::size_t size() const { return size_; }

    /// The extent of every box that is not empty.
    Box extent() const;

    /// Replaces the content of `found` with the entries whose box meets
    /// `query`, in increasing order.
    void query(const Box& query, std::vector<std::size_t>& found) const;

private:
    struct Node {
        Box box;
        // Children: nodes of the level below, or for a leaf the positions in
        // `entries_`, from `first` on.
        std::uint32_t first;
        std::uint32_t count;
    };

    std::size_t size_ = 0;
    // The entries that are not empty, in leaf order.
    std::vector<std::uint32_t> entries_;
    std::vector<Box> entryBoxes_;
    // levels_[0] are the leaves; the last level holds the root alone.
    std::vector<std::vector<Node>> levels_;
};

}  // namespace spatial
}  // namespace qvar
