// postprocess/grouping_internal.hpp: the records and steps behind group_alignments,
// exposed for the module's own tests.
//
// Owns:     TableMA (four best links), ProdAndCust (grouping entry), AvlNode (one end
//           diagonal), GroupingState (window queue, diagonal tree, search path, pools),
//           and the steps of one pass.
// Uses:     postprocess/strand_state (MA list, counters, window, settings),
//           align/tuple_list (FreeMA).
//
// Diagonals here: the start diagonal of an MA is query start - text start, its end
// diagonal query end - text end. The tree is keyed by end diagonals.
//
// Memory: every record comes from a pool of the GroupingState, which lives for one call
// of group_alignments on one strand thread. Queue entries, tables and tree nodes are
// recycled as soon as they are freed. Tree entries are only marked `freed` and stay in
// their pool until the pass ends: a table never reads a marked entry, because every
// table operation first drops the marked ones (compact_table), which is the same as
// having removed them from every table at the moment they were freed.
#pragma once

#include <array>
#include <cstdint>

#include "util/pool.hpp"
#include "postprocess/strand_state.hpp"

namespace dunal {

struct ProdAndCust;

// The best four links of an entry, slots 0..count-1 by decreasing value; equal values
// keep the older link first.
struct TableMA {
    std::int64_t count = 0;
    std::array<std::int64_t, 4> values{};
    std::array<ProdAndCust*, 4> entries{};
};

// One alignment at one place: in the window queue (no tables) or in a tree node's
// entry list (with both tables).
struct ProdAndCust {
    MA* alignment = nullptr;
    ProdAndCust* next = nullptr;
    ProdAndCust* previous = nullptr;
    TableMA* customer = nullptr;  // later alignments that could continue this one
    TableMA* producer = nullptr;  // earlier alignments this one could continue
    Tuple* last_tuple = nullptr;  // last anchor Tuple of the alignment (tree entries)
    bool freed = false;
};

// Doubly linked entries ordered by text end, ascending; a new entry after equal ones.
struct EntryList {
    ProdAndCust* head = nullptr;
    ProdAndCust* tail = nullptr;
};

// A node of the AVL tree of end diagonals, also chained to the nodes of the next
// smaller and the next larger key.
struct AvlNode {
    std::int8_t balance = 0;  // height(right) - height(left)
    AvlNode* left = nullptr;
    AvlNode* right = nullptr;
    std::int64_t key = 0;
    EntryList entries;
    AvlNode* previous_diagonal = nullptr;
    AvlNode* next_diagonal = nullptr;
};

inline constexpr int kMaxTreePath = 256;  // nodes on a search path, at most 255 levels used

struct GroupingState {
    EntryList queue;
    AvlNode* root = nullptr;
    // The path of the last search: path_nodes[i] was left in direction path_dirs[i]
    // (0 left, 1 right); path_nodes[depth - 1] is the deepest node.
    int depth = 0;
    std::array<AvlNode*, kMaxTreePath> path_nodes{};
    std::array<std::uint8_t, kMaxTreePath> path_dirs{};
    AvlNode* found = nullptr;  // node found by the last search for deletion

    Pool<ProdAndCust> queue_entries;
    Pool<ProdAndCust> tree_entries;
    Pool<TableMA> tables;
    Pool<AvlNode> nodes;
};

// The window after w (w x coefficient, integer part, plus 1); false when it would exceed
// window_max, so the passes never wrap around to a smaller window.
bool next_window(std::int64_t& w, double coefficient, std::int64_t window_max);

// MA tables. insert gives 1 when x was stored; a displaced link loses its other side.
int table_MA_insert(TableMA* table, ProdAndCust* x, std::int64_t value, ProdAndCust* owner);
void table_MA_delete(TableMA* table, ProdAndCust* x);
// Drops every entry marked freed, keeping the order of the others.
void compact_table(TableMA* table);

// Entry lists (the window queue and the node lists).
ProdAndCust* queue_push_and_sort_MA(EntryList& list, MA* alignment, Pool<ProdAndCust>& pool);
void list_insert_sorted(EntryList& list, ProdAndCust* entry);
ProdAndCust* queue_extract_MA(EntryList& list, MA* alignment);

// The diagonal tree. avl_probe finds or creates the node of key (created nodes have an
// empty entry list); avl_search_for_delete records the path and state.found.
AvlNode* avl_probe(GroupingState& s, std::int64_t key);
AvlNode* avl_search_for_delete(GroupingState& s, std::int64_t key);
void avl_delete_found(GroupingState& s);
ProdAndCust* tree_q_delete(GroupingState& s, MA* alignment);

// Enters an alignment's tree entry under its end diagonal; with tables given (a merged
// alignment) they are taken over, otherwise fresh ones are made.
// node receives the tree node that holds the entry.
ProdAndCust* tree_enter(GroupingState& s, MA* alignment, TableMA* customer, TableMA* producer,
                        AvlNode*& node);

// Records the links of a newly entered entry standing in node.
void link_search(ProdAndCust* entry, AvlNode* node, StrandState& f);
// Finds the splice point of m's and m2's anchor Tuples and joins them; false when none.
bool splice_tuples(StrandState& f, MA* m, MA* m2);
void window_deleter(std::int64_t limit, GroupingState& s, StrandState& f);
void clear_tree(GroupingState& s);
// One pass with f.window over the group that *group_link starts; returns the link
// that holds the first alignment after the group.
MA** main_regroup(MA** group_link, std::int64_t text_length, GroupingState& s, StrandState& f);

}  // namespace dunal
