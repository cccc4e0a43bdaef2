// util/table2d.hpp: the program's two-dimensional tables, one allocation each.
//
// Owns:     Table2D<T>, a rows x columns block of cells with row(i) views.
// Uses:     run/fatal for the allocation message of int_directtable().
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "run/fatal.hpp"

namespace dunal {

template <class T>
class Table2D {
public:
    Table2D() = default;
    // Cells are value-initialised (zero for numbers).
    Table2D(std::int64_t rows, std::int64_t columns,
            AllocSite site = {"itable", "int_directtable()"})
        : rows_(rows), columns_(columns) {
        resize_or_die(cells_, static_cast<std::size_t>(rows * columns), site);
    }
    std::int64_t rows() const { return rows_; }
    std::int64_t columns() const { return columns_; }
    T* operator[](std::int64_t i) { return cells_.data() + i * columns_; }
    const T* operator[](std::int64_t i) const { return cells_.data() + i * columns_; }
    std::span<T> row(std::int64_t i) { return {cells_.data() + i * columns_, static_cast<std::size_t>(columns_)}; }
    std::span<const T> row(std::int64_t i) const {
        return {cells_.data() + i * columns_, static_cast<std::size_t>(columns_)};
    }
    T* data() { return cells_.data(); }
    const T* data() const { return cells_.data(); }
    void fill(const T& v) { std::fill(cells_.begin(), cells_.end(), v); }

private:
    std::int64_t rows_ = 0;
    std::int64_t columns_ = 0;
    std::vector<T> cells_;
};

}  // namespace dunal
